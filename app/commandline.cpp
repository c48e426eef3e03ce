#include "commandline.h"

#include "version.h"

#include <cstdio>
#include <cstring>

namespace commandline {

namespace {

constexpr char usage[] =
    "Usage: tarvelDemo [--help | --version]\n"
    "Opens the tarvelDemo window: connect to a PostgreSQL server, pick a table or\n"
    "run a query, and browse the rows. Nothing is written back to the server.\n"
    "The connection defaults come from $XDG_CONFIG_HOME/tarvelDemo/tarvelDemo.conf\n"
    "(~/.config when it is not set) and the password from the desktop's keyring;\n"
    "see tarvelDemo(1).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

} // namespace

std::optional<int> handle(int argc, char* argv[]) {
    if (argc <= 1) return std::nullopt;
    const char* arg = argv[1];
    if (argc == 2 && std::strcmp(arg, "--version") == 0) {
        std::printf("tarvelDemo %s\n", tarvelDemoVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Qt's own options (-platform, -style, ...) are refused as well: the
    // program takes no arguments, and one it does not know is never dropped silently.
    const bool known = std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "--help") == 0 ||
                       std::strcmp(arg, "-h") == 0;
    std::fprintf(stderr, "tarvelDemo: unexpected argument '%s'\n%s", known ? argv[2] : arg, usage);
    return 2;
}

} // namespace commandline
