// The grid and the field viewers under load, driven with real key events:
// paging and moving through a 1,000,000-row result set, and moving row by
// row while both viewers show 1 MiB values. Each figure is the time from the
// key press until the window has repainted.
//
// The rows come from an in-memory source, so no server is needed:
//   grid_bench [--rows N] [--presses N]
#include "browse/gridviewers.h"
#include "chainsupport.h"
#include "datasource.h"
#include "tdbgrid.h"
#include "tdbmemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// A line-structured text of `bytes` bytes: words and lines of about 80 characters.
std::string longText(int seed, size_t bytes) {
    // The last two words are Korean, three UTF-8 bytes a syllable, so the text holds fewer
    // characters than bytes. The modulus in the loop must match the number of words here.
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "grid", "memo",
                                  "value", "row",  "field", "query", "한글", "텍스트"};
    std::string out;
    // The loop stops at the first word that reaches `bytes`, at most one word and its separator
    // too far, so the spare room spares a reallocation.
    out.reserve(bytes + 100);
    // Unsigned arithmetic wraps, so any seed is valid; the same seed gives the same text in each
    // run.
    unsigned x = unsigned(seed) * 2654435761u + 1;
    size_t line = 0;
    while (out.size() < bytes) {
        x = x * 1103515245u + 12345u;
        // The index comes from the upper half of x, because the low bits of such a generator
        // repeat after short periods.
        const char* w = words[(x >> 16) % 12];
        out += w;
        // Counts bytes, the separator included. The break follows the word that carries the count
        // past 80: at 78, "grid" makes it 83 and ends an 82-byte line.
        line += std::char_traits<char>::length(w) + 1;
        if (line > 80) {
            out += '\n';
            line = 0;
        } else {
            out += ' ';
        }
    }
    // Cuts the overshoot, so the size is exact.
    out.resize(bytes);
    return out;
}

// Times in milliseconds; an empty sample leaves zeros.
struct Stats {
    double mean = 0, median = 0, p95 = 0, max = 0;
};

// Takes its own copy, since it sorts the sample while callers keep theirs in press order.
Stats stats(std::vector<double> ms) {
    Stats s;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    for (double v : ms)
        s.mean += v;
    s.mean /= double(ms.size());
    // With an even count this is the upper of the two middle values: of 1000, index 500.
    s.median = ms[ms.size() / 2];
    // Of 1000 values this is index 950, with 49 larger or equal ones after it; of 50, index 47.
    s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    s.max = ms.back();
    return s;
}

// Time from the press until the window has painted the result.
double timedKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QElapsedTimer t;
    t.start();
    // The key goes to whichever widget has the focus, so the window must be active and bind() must
    // have focused the grid.
    QTest::keyClick(QApplication::focusWidget(), key, mods);
    // repaint() paints before it returns, where update() would only queue a paint; processEvents()
    // then runs what the key left queued, so deferred work counts too.
    window->repaint();
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

// As timedKey, but the event is sent straight to the grid's viewport and needs no focus. A delta
// of 120 is one notch of a common wheel, negative towards the end of the rows.
double timedWheel(QWidget* window, TDBGrid* grid, int delta) {
    QElapsedTimer t;
    t.start();
    const QPoint at = grid->viewport()->rect().center();
    QWheelEvent e(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, true);
    QApplication::sendEvent(grid->viewport(), &e);
    window->repaint();
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

// The column widths repeat those of the heading main prints; change both together.
void report(const char* label, const std::vector<double>& ms) {
    const Stats s = stats(ms);
    std::printf("%-44s %7zu %8.2f %8.2f %8.2f %8.2f\n", label, ms.size(), s.mean, s.median, s.p95,
                s.max);
}

// The grid and viewers are children of `window`, which deletes them. It must stay the first
// member, as their initializers pass its address as the parent.
struct Window {
    QWidget window;
    TDBGrid* grid = new TDBGrid(&window);
    TDBMemo* memo = new TDBMemo(&window);
    TDBMemo* blob = new TDBMemo(&window);

    // The program's layout: the grid with the two viewers beside it.
    Window() {
        window.resize(740, 360);
        grid->setGeometry(8, 8, 596, 337);
        memo->setGeometry(609, 23, 120, 150);
        blob->setGeometry(609, 195, 120, 150);
        // Entering a column is what routes it to a viewer, so the benches press Left or Right
        // before timing row moves with a viewer filled.
        grid->OnColEnter = [this](QObject*) { viewers().followColumn(); };
        window.show();
        // Both waits matter: until the window is active the application has no focus widget for
        // timedKey to press keys on.
        QTest::qWaitForWindowExposed(&window);
        window.activateWindow();
        QTest::qWaitForWindowActive(&window);
    }
    GridViewers viewers() const { return {grid, memo, blob}; }
    void bind(TDataSource* source) {
        viewers().showOpened(source);
        grid->setFocus();
    }
};

} // namespace

int main(int argc, char* argv[]) {
    // Must precede the QApplication, which picks its platform plugin when constructed. A platform
    // already set in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 1000000, presses = 1000;
    const QStringList args = app.arguments();
    // An option in last place has no value and is ignored. With --presses 0 the lists it sizes
    // stay empty and report as zeros.
    for (int k = 1; k + 1 < args.size(); ++k) {
        if (args[k] == "--rows") rows = args[k + 1].toInt();
        if (args[k] == "--presses") presses = args[k + 1].toInt();
    }

    std::printf("%-44s %7s %8s %8s %8s %8s\n", "per key press, ms", "presses", "mean", "median",
                "p95", "max");

    // ---------------------------------------------------------------- a million rows
    {
        GeneratedChain chain(
            {{"id", ColumnKind::Int32},
             {"name", ColumnKind::String},
             {"amount", ColumnKind::Numeric},
             {"note", ColumnKind::LongText},
             {"data", ColumnKind::Bytes}},
            {[](int r, std::string& o) { o = std::to_string(r + 1); },
             [](int r, std::string& o) { o = "name " + std::to_string(r * 7919 % 100003); },
             [](int r, std::string& o) { o = std::to_string(r % 100000) + ".25"; },
             [](int r, std::string& o) { o = "note of row " + std::to_string(r + 1); },
             [](int r, std::string& o) { o = "bytes of row " + std::to_string(r + 1); }},
            rows);
        TClientDataSet& ds = chain.ds;
        // Declared after the chain and before the window, so destruction runs from the window back
        // to the rows it shows.
        TDataSource dataSource("DataSource1");
        dataSource.setDataSet(&ds);
        QElapsedTimer t;
        t.start();
        ds.Open();
        const double open = double(t.nsecsElapsed()) / 1e6;

        // Built between the two timings, so creating and showing the window counts in neither.
        Window w;
        t.restart();
        w.bind(&dataSource);
        w.window.repaint();
        QCoreApplication::processEvents();
        const double bind = double(t.nsecsElapsed()) / 1e6;
        std::printf("%d rows: result set filled in %.0f ms; grid and viewers bound and painted "
                    "in %.1f ms\n",
                    rows, open, bind);
        // Both viewers routed (the BLOB column, then the memo column, which
        // stays current), so every row change reloads them too.
        timedKey(&w.window, Qt::Key_End);
        timedKey(&w.window, Qt::Key_Left);

        std::vector<double> down, up, pageDown, pageUp, ctrlEnd, ctrlHome, wheel, right, left;
        // The order matters: the pages up undo the pages down, so the Down run starts near the
        // top. Down on the last row would append one, so --rows should well exceed --presses.
        for (int k = 0; k < presses; ++k)
            pageDown.push_back(timedKey(&w.window, Qt::Key_PageDown));
        for (int k = 0; k < presses; ++k)
            pageUp.push_back(timedKey(&w.window, Qt::Key_PageUp));
        for (int k = 0; k < presses; ++k)
            down.push_back(timedKey(&w.window, Qt::Key_Down));
        for (int k = 0; k < presses; ++k)
            up.push_back(timedKey(&w.window, Qt::Key_Up));
        // Each jump crosses the whole result set, as the other key of the pair has just moved to
        // the opposite end.
        for (int k = 0; k < 50; ++k) {
            ctrlEnd.push_back(timedKey(&w.window, Qt::Key_End, Qt::ControlModifier));
            ctrlHome.push_back(timedKey(&w.window, Qt::Key_Home, Qt::ControlModifier));
        }
        // One page in, there are rows on both sides; the wheel then alternates, down on even k and
        // up on odd, and stays around this place.
        timedKey(&w.window, Qt::Key_PageDown);
        for (int k = 0; k < presses; ++k)
            wheel.push_back(timedWheel(&w.window, w.grid, k % 2 ? 120 : -120));
        // From the note column, Right enters data and Left returns, so both viewers' columns are
        // entered in turn.
        for (int k = 0; k < 200; ++k) {
            right.push_back(timedKey(&w.window, Qt::Key_Right));
            left.push_back(timedKey(&w.window, Qt::Key_Left));
        }
        report("1M rows: PgDn (paging from the top)", pageDown);
        report("1M rows: PgUp", pageUp);
        report("1M rows: Down", down);
        report("1M rows: Up", up);
        report("1M rows: Ctrl+End (jump to the last row)", ctrlEnd);
        report("1M rows: Ctrl+Home", ctrlHome);
        report("1M rows: wheel, one step", wheel);
        report("1M rows: Right (enters a column)", right);
        report("1M rows: Left (enters a column)", left);

        // Inserting and giving up a row in the middle, and appending at the end.
        std::vector<double> insert, cancel, append, discard;
        // Twenty pages from the top, so the new row has rows before and after it.
        timedKey(&w.window, Qt::Key_Home, Qt::ControlModifier);
        for (int k = 0; k < 20; ++k)
            timedKey(&w.window, Qt::Key_PageDown);
        // Escape takes back the row Insert made, so the row count is the same at each pass.
        for (int k = 0; k < 50; ++k) {
            insert.push_back(timedKey(&w.window, Qt::Key_Insert));
            cancel.push_back(timedKey(&w.window, Qt::Key_Escape));
        }
        timedKey(&w.window, Qt::Key_End, Qt::ControlModifier);
        // Up drops the untouched appended row and returns to the last real one, where the next
        // Down appends again.
        for (int k = 0; k < 50; ++k) {
            append.push_back(timedKey(&w.window, Qt::Key_Down));
            discard.push_back(timedKey(&w.window, Qt::Key_Up));
        }
        report("1M rows: Insert", insert);
        report("1M rows: Esc (the new row goes)", cancel);
        report("1M rows: Down on the last row (append)", append);
        report("1M rows: Up (the appended row goes)", discard);
    }

    // ---------------------------------------------------------------- 1 MiB viewers
    {
        const int blobRows = 40;
        const size_t mib = size_t(1) << 20;
        // The seeds, 0 to 39 for the memo and 1000 to 1039 for the BLOB, do not overlap, so the
        // two viewers get different texts.
        GeneratedChain chain({{"id", ColumnKind::Int32},
                              {"note", ColumnKind::LongText},
                              {"data", ColumnKind::Bytes}},
                             {[](int r, std::string& o) { o = std::to_string(r + 1); },
                              [mib](int r, std::string& o) { o = longText(r, mib); },
                              [mib](int r, std::string& o) { o = longText(r + 1000, mib); }},
                             blobRows);
        TClientDataSet& ds = chain.ds;
        TDataSource dataSource("DataSource1");
        dataSource.setDataSet(&ds);
        ds.Open();
        Window w;
        w.bind(&dataSource);
        timedKey(&w.window, Qt::Key_Right); // the memo viewer
        timedKey(&w.window, Qt::Key_Right); // the BLOB viewer
        std::vector<double> down, up;
        // By default 1000 / 80 gives 12 passes of 39 moves each way, 468 samples per direction.
        // Starting k at 1 stops on the last row, before a Down would append; a small --presses
        // still gets one pass.
        for (int pass = 0; pass < std::max(1, presses / (2 * blobRows)); ++pass) {
            for (int k = 1; k < blobRows; ++k)
                down.push_back(timedKey(&w.window, Qt::Key_Down));
            for (int k = 1; k < blobRows; ++k)
                up.push_back(timedKey(&w.window, Qt::Key_Up));
        }
        // Counts UTF-16 units, not bytes: a Korean syllable is three bytes in UTF-8 but one unit
        // here.
        std::printf("both viewers: %lld + %lld characters shown\n",
                    qlonglong(w.memo->toPlainText().size()),
                    qlonglong(w.blob->toPlainText().size()));
        report("1 MiB memo + 1 MiB BLOB viewers: Down", down);
        report("1 MiB memo + 1 MiB BLOB viewers: Up", up);
    }

    // ---------------------------------------------------------------- at the capacity
    {
        // Rows: small, 4 MiB of lines, small, one line of 64 Ki characters, small.
        const auto value = [](int r, std::string& o) {
            // r counts from 0, so the large values are in the second and fourth rows. Small ones
            // between them keep the cost of leaving a large value out of the timed moves.
            if (r == 1)
                o = longText(r, size_t(TDBMemo::MaxTextBytes));
            else if (r == 3)
                o = std::string(size_t(TDBMemo::MaxLineLength), 'x');
            else
                o = "small";
        };
        GeneratedChain chain({{"id", ColumnKind::Int32}, {"note", ColumnKind::LongText}},
                             {[](int r, std::string& o) { o = std::to_string(r + 1); }, value}, 5);
        TClientDataSet& ds = chain.ds;
        TDataSource dataSource("DataSource1");
        dataSource.setDataSet(&ds);
        ds.Open();
        Window w;
        w.bind(&dataSource);
        timedKey(&w.window, Qt::Key_Right);
        std::vector<double> full, line;
        // From the top row: Down onto the long text (timed), Down onto a small value, Down onto
        // the long line (timed), then back to the top. The fifth row is not visited.
        for (int k = 0; k < 10; ++k) {
            full.push_back(timedKey(&w.window, Qt::Key_Down));
            timedKey(&w.window, Qt::Key_Down);
            line.push_back(timedKey(&w.window, Qt::Key_Down));
            timedKey(&w.window, Qt::Key_Home, Qt::ControlModifier);
        }
        report("memo viewer: onto 4 MiB of text", full);
        report("memo viewer: onto one line of 64 Ki chars", line);
    }
    return 0;
}
