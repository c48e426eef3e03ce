// The program's command line, answered before the application object exists,
// so that --version, --help and a refused argument need no display.
#pragma once

#include <optional>

namespace commandline {

// No argument, or only Qt's standard options (-platform, -style, -display,
// -geometry, -reverse, ...) with their values: nothing (the application object
// takes them, the window starts). --version or --help alone: prints it on
// standard output and gives exit code 0. Anything else: an error and the usage
// on standard error, exit code 2.
std::optional<int> handle(int argc, char* argv[]);

} // namespace commandline
