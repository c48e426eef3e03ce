// tarvelDemo: the program's main block, start-up only.
#include "commandline.h"
#include "leakreport.h"
#include "tapplication.h"
#include "tarvelDemoMain.h"

int main(int argc, char* argv[]) {
    // --version and --help end here, before anything needs a display; so does
    // an argument that is neither one of Qt's options nor its value.
    if (const auto exitCode = commandline::handle(argc, argv)) return *exitCode;
    if (leakreport::debuggerAttached()) leakreport::enableReportAtExit();
    {
        TApplication Application(argc, argv);
        // Docks and task bars match the window to its desktop entry by this
        // name (Wayland's app id); on X by WM_CLASS, the entry's StartupWMClass.
        QGuiApplication::setDesktopFileName(QStringLiteral(TARVEL_APP_ID));
        Application.Initialize();
        Application.setMainFormOnTaskBar(true);
        TtarvelDemoMainForm* tarvelDemoMainForm = nullptr;
        Application.CreateForm(tarvelDemoMainForm);
        Application.Run();
    }
    return 0;
}
