// The main window as stored: every control's kind, place, tab order, text and
// state; the anchors on resize; the Tab walk with real key events.
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QTextLayout>

namespace {

// One row per named control. `kind` must match the exact class name, so a subclass or a plain Qt
// base class in its place fails. A null `text` skips the text check, while an empty string demands
// that the control be empty.
struct Expected {
    const char* name;
    const char* kind; // class name
    // Position relative to the window, then width and height. For a QLabel without a buddy only
    // the corner is compared; its width and height here are never read.
    QRect rect;
    const char* text; // nullptr: not a text control
};

// The stored layout, written down independently of the program's table.
const Expected inventory[] = {
    {"Label1", "QLabel", {12, 51, 31, 13}, "Tables"},
    {"Label2", "QLabel", {609, 107, 51, 13}, "메모 필드"},
    {"Label3", "QLabel", {610, 219, 52, 13}, "BLOB 필드"},
    {"Label4", "QLabel", {200, 51, 43, 13}, "or Query"},
    {"DBGrid1", "TDBGrid", {8, 108, 596, 237}, nullptr},
    {"edtHostName", "TLabeledEdit", {8, 21, 97, 21}, "localhost"},
    {"edtPort", "TLabeledEdit", {111, 21, 42, 21}, "5432"},
    {"edtDatabase", "TLabeledEdit", {159, 21, 94, 21}, ""},
    {"edtUserName", "TLabeledEdit", {259, 21, 82, 21}, ""},
    {"edtPassword", "TLabeledEdit", {347, 21, 78, 21}, ""},
    {"Button1", "TButton", {431, 19, 75, 25}, "Connect"},
    {"DBMemo1", "TDBMemo", {609, 123, 120, 89}, nullptr},
    {"DBMemo2", "TDBMemo", {610, 235, 120, 89}, nullptr},
    {"edtQuery", "TEdit", {249, 48, 355, 21}, "select * from test"},
    {"lbTableNames", "TListBox", {49, 48, 145, 54}, nullptr},
    {"Button2", "TButton", {610, 48, 83, 54}, "Open Query"},
};

// The grid must stay followed by exactly three entries: tabWalk() stops its forward walk at `size
// - 3`, because Tab does not leave the grid. shiftTabWalk() reaches the three from the other end.
const char* const tabOrder[] = {"edtHostName", "edtPort",      "edtDatabase", "edtUserName",
                                "edtPassword", "lbTableNames", "edtQuery",    "Button1",
                                "DBGrid1",     "DBMemo1",      "DBMemo2",     "Button2"};

// The casts also accept subclasses, so the T-named edits and buttons are read through their Qt
// base class. Any other widget yields a null string, which compares equal to an empty one; rows
// for such kinds carry nullptr so that this result is not used.
QString textOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

} // namespace

// Each test function, and each data row of one, runs against a window of its own: init() creates
// it and cleanup() has the application destroy it. The class never deletes `form` itself, and a
// resize or typed text in one test cannot reach the next.
class TestMainForm : public QObject {
    Q_OBJECT
    TtarvelDemoMainForm* form = nullptr;

    // Ends the whole run when the name is unknown, so callers use the result without a null check.
    // QVERIFY cannot stand here: it leaves the function with a bare `return`, which a function
    // returning a value does not allow.
    QWidget* control(const char* name) {
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }

private slots:
    // Waiting for activation matters to the focus and key tests: Qt reports a focus widget only
    // while one of the program's windows is active. If the wait fails, Qt Test skips the test
    // function.
    void init() {
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
    }
    void cleanup() { TApplication::instance()->DestroyForms(); }

    void window() {
        QCOMPARE(form->objectName(), QStringLiteral("tarvelDemoMainForm"));
        QCOMPARE(form->windowTitle(), QStringLiteral("TARVEL Demo"));
        QCOMPARE(form->size(), QSize(737, 353));
        QVERIFY(form->windowIcon().availableSizes().contains(QSize(32, 32)));
        QCOMPARE(form->font().pointSize(), 8);
        QVERIFY(!form->isMaximized() && !form->isMinimized());
        QCOMPARE(TApplication::instance()->MainForm(), form);
    }

    // Kind, place, text, state of every visible control; labels size
    // themselves to their text from their stored corner.
    void inventoryWithGeometry() {
        // Direct children only, so the inner widgets of the grid, the memos and the list, such as
        // their viewports, do not enter the count.
        const QList<QWidget*> all =
            form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        // Counts the children that have a name; each comparison adds 0 or 1. With the lookup by
        // name below, this catches an extra control as well as a missing one: all 16 rows must be
        // found and nothing named may be left over.
        int named = 0;
        for (QWidget* w : all)
            named += !w->objectName().isEmpty();
        QCOMPARE(named, int(std::size(inventory)));
        for (const Expected& e : inventory) {
            QWidget* w = control(e.name);
            const QByteArray name(e.name);
            QVERIFY2(QByteArray(w->metaObject()->className()) == e.kind, name);
            // A label's size follows the font in use, so it is held against its own size hint
            // rather than stored numbers. Everything else, a label with a buddy included, must
            // fill its stored rectangle exactly.
            if (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->buddy()) {
                QCOMPARE(w->pos(), e.rect.topLeft());
                QCOMPARE(w->size(), w->sizeHint());
            } else {
                QVERIFY2(w->geometry() == e.rect, name);
            }
            if (e.text) QVERIFY2(textOf(w) == QString::fromUtf8(e.text), name);
            QVERIFY2(w->isEnabled() && w->isVisible(), name);
            QCOMPARE(w->font(), form->font());
        }
        QCOMPARE(form->lbTableNames->count(), 0);
        QCOMPARE(form->lbTableNames->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!form->lbTableNames->isSortingEnabled());
        QVERIFY(form->DBMemo1->toPlainText().isEmpty() && form->DBMemo2->toPlainText().isEmpty());
    }

    // Captions stand 3 px above their box, on its left edge.
    void captionsOfLabelledEdits_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::newRow("host") << "edtHostName"
                              << "Hostname";
        QTest::newRow("port") << "edtPort"
                              << "Port";
        QTest::newRow("database") << "edtDatabase"
                                  << "Database";
        QTest::newRow("user") << "edtUserName"
                              << "User name";
        QTest::newRow("password") << "edtPassword"
                                  << "Password";
    }
    void captionsOfLabelledEdits() {
        QFETCH(QString, box);
        QFETCH(QString, caption);
        // The typed lookup gives null both for a missing name and for a control of another class,
        // hence the check before the caption is fetched.
        auto* edit = form->findChild<TLabeledEdit*>(box);
        QVERIFY(edit);
        QLabel* label = edit->EditLabel();
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->x(), edit->x());
        // The edits stand at y = 21, so a caption 13 px high has to start at y = 5: 5 + 13 + 3 =
        // 21.
        QCOMPARE(label->y() + label->height() + 3, edit->y());
        QVERIFY(label->isVisible() && label->isEnabled());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }

    void componentsThatAreNotShown() {
        QVERIFY(form->SQLConnection1);
        QCOMPARE(form->SQLConnection1->Name(), QStringLiteral("SQLConnection1"));
        QVERIFY(!form->SQLConnection1->Connected());
        QCOMPARE(form->ActionList1->objectName(), QStringLiteral("ActionList1"));
        // List equality covers order and length, so a further action or a swapped pair fails too.
        QCOMPARE(form->ActionList1->actions(),
                 (QList<TAction*>{form->dbxConnect, form->dbxOpenTable}));
        QCOMPARE(form->dbxConnect->Caption(), QStringLiteral("Connect"));
        QCOMPARE(form->dbxConnect->clients(), QList<QAbstractButton*>{form->Button1});
    }

    // The Hangul captions have real glyphs (no empty boxes) in the fonts that draw them.
    void hangulCaptionsRender_data() {
        QTest::addColumn<QString>("label");
        QTest::newRow("memo viewer caption") << "Label2";
        QTest::newRow("BLOB viewer caption") << "Label3";
    }
    void hangulCaptionsRender() {
        QFETCH(QString, label);
        auto* l = form->findChild<QLabel*>(label);
        QTextLayout layout(l->text(), l->font());
        // Glyph runs come from laid-out lines, so a line has to be created between begin and end
        // before they can be read.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        // Text that needs a fallback font is split into several runs, each with its own font; the
        // failure message names the font that lacked the glyph.
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 index : run.glyphIndexes()) {
                // Index 0 is a font's "missing glyph" entry, the one drawn as an empty box.
                QVERIFY2(index != 0, qPrintable(run.rawFont().familyName()));
                ++glyphs;
            }
        }
        // One glyph per UTF-16 unit, the space included: 5 for Label2 and 7 for Label3. This also
        // fails when no run came back at all, which the loop alone would let pass.
        QCOMPARE(glyphs, l->text().size());
    }

    void passwordShowsStars() {
        form->edtPassword->setFocus();
        QTest::keyClicks(form->edtPassword, "tarvel");
        QCOMPARE(form->edtPassword->text(), QStringLiteral("tarvel"));
        // The text keeps the six typed characters while the display shows six stars, so only the
        // drawing is masked.
        QCOMPARE(form->edtPassword->displayText(), QStringLiteral("******"));
    }

    // A real resize of the window: the grid grows with it, the viewers move
    // with the right edge and their captions with them, keeping the place
    // they have at the stored size, above their viewer and clear of the
    // grid; nothing else moves; the distances to the right and lower edges stay.
    void anchorsOnResize_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wider by 100, taller by 50") << QSize(837, 403);
        QTest::newRow("wider by 400, taller by 250") << QSize(1137, 603);
        QTest::newRow("narrower by 100") << QSize(637, 353);
    }
    void anchorsOnResize() {
        QFETCH(QSize, size);
        QMap<QString, QRect> before;
        // Unnamed children are keyed by their address, which stays valid as a key because the
        // widgets live through the whole test. The loop at the end builds the same key.
        for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            before.insert(w->objectName().isEmpty() ? QString::number(quintptr(w))
                                                    : w->objectName(),
                          w->geometry());
        // QRect::right() is x + width - 1, hence the extra - 1: 737 - 603 - 1 = 133. The lower
        // edge works alike: 353 - 344 - 1 = 8.
        QCOMPARE(form->width() - form->DBGrid1->geometry().right() - 1, 133);
        QCOMPARE(form->height() - form->DBGrid1->geometry().bottom() - 1, 8);
        // Growth against the stored size of 737 x 353. The row 837 x 403 gives dw = 100 and dh =
        // 50, so the grid must become 696 x 287; the narrower row gives dw = -100 and dh = 0.
        const int dw = size.width() - 737, dh = size.height() - 353;

        form->resize(size);
        // The window system may apply the new size later, so the check polls before any geometry
        // is compared.
        QTRY_COMPARE(form->size(), size);
        QCOMPARE(form->DBGrid1->geometry(), QRect(8, 108, 596 + dw, 237 + dh));
        QCOMPARE(form->DBMemo1->geometry(), QRect(609 + dw, 123, 120, 89));
        QCOMPARE(form->DBMemo2->geometry(), QRect(610 + dw, 235, 120, 89));
        QCOMPARE(form->width() - form->DBGrid1->geometry().right() - 1, 133);
        QCOMPARE(form->height() - form->DBGrid1->geometry().bottom() - 1, 8);
        QCOMPARE(form->width() - form->DBMemo1->geometry().right() - 1, 8);
        QCOMPARE(form->width() - form->DBMemo2->geometry().right() - 1, 7);
        for (auto [caption, viewer] : {std::pair<QWidget*, QWidget*>{form->Label2, form->DBMemo1},
                                       {form->Label3, form->DBMemo2}}) {
            const QByteArray name = caption->objectName().toLatin1();
            const QRect stored = before.value(caption->objectName());
            // Captions shift sideways only; a change in height must leave their y alone, as it
            // does the viewers'.
            QVERIFY2(caption->geometry() == stored.translated(dw, 0), name);
            QVERIFY2(caption->geometry().bottom() < viewer->y(), name);
            QVERIFY2(caption->x() == viewer->x(), name);
            QVERIFY2(!caption->geometry().intersects(form->DBGrid1->geometry()), name);
            // Nothing stands over it: the window finds the caption itself there.
            QVERIFY2(form->childAt(caption->geometry().center()) == caption, name);
            QVERIFY2(caption->isVisible(), name);
        }
        for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w == form->DBGrid1 || w == form->DBMemo1 || w == form->DBMemo2 ||
                w == form->Label2 || w == form->Label3)
                continue;
            const QString key =
                w->objectName().isEmpty() ? QString::number(quintptr(w)) : w->objectName();
            QVERIFY2(w->geometry() == before.value(key), qPrintable(key));
        }
    }

    // The window draws in the palette the desktop gives it (a dark theme's,
    // say): nothing of its own is pinned to light colours.
    void followsTheDesktopPalette() {
        const QPalette before = QApplication::palette();
        // The palette belongs to the whole application and would leak into later tests. The guard
        // also runs when a failed check returns early.
        auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        // Three distinct colours, so a pixel tells which palette role painted it: window, box
        // background or text.
        const QColor window(50, 50, 50), base(36, 36, 36), text(238, 238, 236);
        QPalette dark = before;
        dark.setColor(QPalette::Window, window);
        dark.setColor(QPalette::Button, window);
        dark.setColor(QPalette::Base, base);
        dark.setColor(QPalette::AlternateBase, base);
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(role, text);
        QApplication::setPalette(dark);
        // Qt hands a new palette to the widgets from its event loop.
        QTRY_COMPARE(form->DBGrid1->viewport()->palette().color(QPalette::Base), base);

        const QImage shot = form->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // Maps a point of `w` to the window, then to the image, which is in device pixels: at a
        // ratio of 2, window point (10, 20) is read at (20, 40).
        auto colourAt = [&](QWidget* w, QPoint p) {
            return shot.pixelColor(w->mapTo(form, p) * ratio);
        };
        // An empty spot inside each box that shows text or rows.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 form->DBGrid1->viewport(), form->DBMemo1->viewport(), form->DBMemo2->viewport(),
                 form->lbTableNames->viewport(), form->edtQuery, form->edtPassword}) {
            // Five pixels in from the lower right corner, to stay off the frame and away from the
            // text.
            const QPoint inside(w->width() - 5, w->height() - 5);
            QVERIFY2(colourAt(w, inside) == base,
                     qPrintable(w->objectName() + w->parentWidget()->objectName() + ": " +
                                colourAt(w, inside).name()));
        }
        // The window's own background, between the viewers and the grid.
        QCOMPARE(colourAt(form, QPoint(form->DBGrid1->geometry().right() + 3, 340)), window);
    }

    // Focus starts in the host field; Tab walks the stored order into the
    // grid, which keeps it; Shift+Tab from the host field goes backwards.
    void tabWalk() {
        QTRY_COMPARE(QApplication::focusWidget(), form->edtHostName);
        // Runs from 1 to 8 of the 12 entries, from edtPort to DBGrid1. The host field, entry 0,
        // already holds the focus.
        for (std::size_t i = 1; i < std::size(tabOrder) - 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(tabOrder[i]));
        }
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), form->DBGrid1);
        }
    }

    void shiftTabWalk() {
        form->edtHostName->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), form->edtHostName);
        // Going back from the first control wraps to the last, Button2, and continues up to the
        // grid. The grid is listed three times because it keeps Shift+Tab as well: two further
        // presses must not move the focus.
        for (const char* expected :
             {"Button2", "DBMemo2", "DBMemo1", "DBGrid1", "DBGrid1", "DBGrid1"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(expected));
        }
    }

    void labelsTakeNoFocus() {
        // This search is recursive, unlike the ones for geometry, so labels at any depth are
        // covered.
        for (QLabel* l : form->findChildren<QLabel*>())
            QCOMPARE(l->focusPolicy(), Qt::NoFocus);
    }
};

TARVEL_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
