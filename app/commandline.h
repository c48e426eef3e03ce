// The program's command line, answered before the application object exists,
// so that --version and --help need no display.
#pragma once

#include <optional>

namespace commandline {

// No argument: nothing (the window starts). --version or --help: prints it on
// standard output and gives exit code 0. Anything else: an error and the usage
// on standard error, exit code 2.
std::optional<int> handle(int argc, char* argv[]);

} // namespace commandline
