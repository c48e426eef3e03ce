// tarvelDemo: the program's main block, start-up only.
#include "commandline.h"
#include "leakreport.h"
#include "tapplication.h"
#include "tarvelDemoMain.h"

int main(int argc, char* argv[]) {
    // --version and --help end here, before anything needs a display.
    if (const auto exitCode = commandline::handle(argc, argv)) return *exitCode;
    if (leakreport::debuggerAttached()) leakreport::enableReportAtExit();
    {
        TApplication Application(argc, argv);
        Application.Initialize();
        Application.setMainFormOnTaskBar(true);
        TtarvelDemoMainForm* tarvelDemoMainForm = nullptr;
        Application.CreateForm(tarvelDemoMainForm);
        Application.Run();
    }
    return 0;
}
