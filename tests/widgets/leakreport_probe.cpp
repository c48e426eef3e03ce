// Runs with the report at exit switched on, as the program does under a
// debugger, leaves one block allocated, and has the helper print the report.
#include "leakreport.h"

#include <array>
#include <cstdio>

int main() {
    leakreport::setPresenter([](const std::string& text) { std::fputs(text.c_str(), stdout); });
    leakreport::enableReportAtExit();
    static void* volatile kept;
    kept = new std::array<char, 77>;
    return 0;
}
