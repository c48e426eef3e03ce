/*
 * Decides from the raw arguments alone whether the program prints something and exits or goes on
 * to start its window. A lone --version or --help is answered first. Otherwise a loop checks the
 * arguments against the tables of Qt options, and the first one that fits none ends in refuse().
 * argv is left untouched, so Qt can still parse the same list afterwards.
 */
#include "commandline.h"

#include "version.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace commandline {

namespace {

constexpr char usage[] =
    "Usage: tarvelDemo [--help | --version | Qt options]\n"
    "Opens the tarvelDemo window: connect to a PostgreSQL server, pick a table or\n"
    "run a query, and browse the rows. Nothing is written back to the server.\n"
    "The connection defaults come from $XDG_CONFIG_HOME/tarvelDemo/tarvelDemo.conf\n"
    "(~/.config when it is not set) and the password from the desktop's keyring;\n"
    "see tarvelDemo(1).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Qt's standard options go to Qt: -platform, -platformtheme, -platformpluginpath,\n"
    "-plugin, -style, -stylesheet, -reverse, -widgetcount, -session, -qwindowgeometry,\n"
    "-qwindowtitle, -qwindowicon; on X also -display, -geometry, -title, -icon, -name,\n"
    "-visual, -nograb, -dograb.\n";

// The options Qt's application object and its Linux platform plugins take
// out of the command line, as Qt does with one or two leading dashes.
constexpr std::string_view qtOptionsWithValue[] = {
    "-platform", "-platformtheme", "-platformpluginpath", "-plugin", "-style", "-stylesheet",
    "-session", "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
    // xcb's
    "-display", "-geometry", "-title", "-icon", "-name", "-visual"};
constexpr std::string_view qtFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb"};
// Options given as -option=value.
constexpr std::string_view qtOptionsWithEquals[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

template <std::size_t N> bool listed(const std::string_view (&list)[N], std::string_view option) {
    for (std::string_view entry : list)
        if (entry == option) return true;
    return false;
}

int refuse(const char* what, const char* argument) {
    std::fprintf(stderr, "tarvelDemo: %s '%s'\n%s", what, argument, usage);
    return 2;
}

} // namespace

std::optional<int> handle(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tarvelDemo %s\n", tarvelDemoVersion);
        return 0;
    }
    // These count only when alone: with a second argument beside them they reach the loop below
    // and are refused.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        // --platform becomes -platform, so one table entry covers both spellings. A bare -- stays
        // as it is and is refused at the end of the loop.
        if (option.starts_with("--") && option.size() > 2) option.remove_prefix(1);
        if (!option.starts_with('-') || option.size() < 2)
            return refuse("unexpected argument", argv[i]);
        if (listed(qtFlags, option)) continue;
        if (listed(qtOptionsWithValue, option)) {
            // The value is stepped over unread, even if it starts with a dash. With -platform as
            // the last of two arguments, i becomes 2, equal to argc, and argv[1] is named in the
            // error.
            if (++i == argc) return refuse("no value after", argv[i - 1]);
            continue;
        }
        // The key is compared with its equals sign: -style=fusion is looked up as -style=, while
        // -platform=xcb matches no entry and is refused.
        const auto equals = option.find('=');
        if (equals != std::string_view::npos &&
            listed(qtOptionsWithEquals, option.substr(0, equals + 1)))
            continue;
        return refuse("unexpected argument", argv[i]);
    }
    return std::nullopt;
}

} // namespace commandline
