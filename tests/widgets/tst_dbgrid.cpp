// The data grid over in-memory result sets, driven with real key, mouse and
// wheel events: columns and placeholders, which moves enter a column, the
// result set's current row following the grid, editing, inserting,
// appending and deleting rows, and errors while storing a row.
#include "datasource.h"
#include "chainsupport.h"
#include "tdbgrid.h"
#include "testapp.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QPaintEvent>
#include <QWheelEvent>

Q_DECLARE_METATYPE(TDataSetState)
Q_DECLARE_METATYPE(ColumnKind)

namespace {

// id int not null, name text, notes long text (a wide memo), data bytea.
std::unique_ptr<Chain> people(int rows = 5, bool keyed = false) {
    std::vector<FakeRow> data;
    for (int k = 0; k < rows; ++k) {
        const QString n = QString::number(k + 1);
        data.push_back(row(
            {n, "name" + n, k % 2 ? QString() : "notes " + n, k % 2 ? QString() : "bytes" + n}));
    }
    std::vector<IndexInfo> keys;
    if (keyed) keys.push_back({"people_pkey", {"id"}, true, true});
    return std::make_unique<Chain>(std::vector<FakeColumn>{{"id", ColumnKind::Int32, false},
                                                           {"name", ColumnKind::String},
                                                           {"notes", ColumnKind::LongText},
                                                           {"data", ColumnKind::Bytes}},
                                   std::move(data), " select * from \"people\"", keyed, keys);
}

// A window with the grid and another control to take the focus away.
struct Fixture {
    QWidget window;
    TDBGrid* grid = new TDBGrid(&window);
    QLineEdit* other = new QLineEdit(&window);
    std::unique_ptr<Chain> chain;
    TDataSource source{QStringLiteral("DataSource1")};
    int colEnters = 0;

    explicit Fixture(std::unique_ptr<Chain> c = people()) : chain(std::move(c)) {
        grid->setGeometry(0, 0, 560, 300);
        other->setGeometry(0, 310, 100, 24);
        window.resize(580, 340);
        grid->OnColEnter = [this](QObject* sender) {
            QCOMPARE(sender, grid);
            ++colEnters;
        };
        source.setDataSet(&chain->ds);
        grid->setDataSource(&source);
        window.show();
        if (!QTest::qWaitForWindowActive(&window)) qFatal("window not shown");
        grid->setFocus();
    }

    TClientDataSet& ds() { return chain->ds; }
    // After a message box the window gets the focus back asynchronously.
    bool active() { return QTest::qWaitForWindowActive(&window); }
    int row() const { return grid->currentIndex().row(); }
    int column() const { return grid->SelectedIndex(); }

    // A key as the keyboard sends it: to the control that has the focus.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
    }
    void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    // A click where the user sees the cell: on the editor when it covers it.
    void clickCell(int r, int c) {
        const QPoint at = grid->visualRect(grid->model()->index(r, c)).center();
        QWidget* target = grid->viewport()->childAt(at);
        if (!target) target = grid->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(grid->viewport(), at));
    }
    void clickTitle(int c) {
        QHeaderView* h = grid->horizontalHeader();
        QTest::mouseClick(
            h->viewport(), Qt::LeftButton, {},
            QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
    }
    void clickIndicator(int r) {
        QHeaderView* h = grid->verticalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->width() / 2, h->sectionViewportPosition(r) + 2));
    }
    void wheel(int delta) {
        const QPoint at = grid->viewport()->rect().center();
        QWheelEvent e(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &e);
    }
    // Drags in the title row from one point to another.
    void dragTitles(QPoint from, QPoint to) {
        QWidget* v = grid->horizontalHeader()->viewport();
        QTest::mousePress(v, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(v, from + (to - from) * step / 4);
        QTest::mouseRelease(v, Qt::LeftButton, {}, to);
    }
    // Puts the grid on a cell without counting it as entered.
    void start(int r, int c) {
        ds().setRecNo(r + 1);
        for (int k = column(); k < c; ++k)
            key(Qt::Key_Right);
        for (int k = column(); k > c; --k)
            key(Qt::Key_Left);
        colEnters = 0;
    }
};

// Answers the next message box with the button of the given text, or closes
// it with Esc; remembers what it showed.
class BoxAnswer : public QObject {
public:
    explicit BoxAnswer(QString button) : button_(std::move(button)) {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    int shown = 0;
    QString text;
    QStringList buttons;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        ++shown;
        text = box->text();
        buttons.clear();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove(u'&');
        buttons.sort();
        if (button_.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove(u'&') == button_) b->click();
    }
    QString button_;
    QTimer timer_;
};

} // namespace

class TestDBGrid : public QObject {
    Q_OBJECT
private slots:
    // One column per field in field order, titled with its name; the cells'
    // texts; bound to nothing or to a closed result set: one empty column.
    void columnsFollowTheResultSet() {
        Fixture f;
        QAbstractItemModel* m = f.grid->model();
        QCOMPARE(m->columnCount(), 4);
        QCOMPARE(m->rowCount(), 5);
        QStringList titles;
        for (int c = 0; c < m->columnCount(); ++c)
            titles << m->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"id", "name", "notes", "data"}));
        QCOMPARE(m->index(1, 0).data().toString(), QStringLiteral("2"));
        QCOMPARE(m->index(1, 1).data().toString(), QStringLiteral("name2"));
        QCOMPARE(f.row(), 0);
        QCOMPARE(f.grid->SelectedField(), f.ds().Field(0));
        QVERIFY(f.grid->verticalHeader()->isVisible());
        QVERIFY(f.grid->horizontalHeader()->isVisible());

        f.ds().Close();
        QCOMPARE(m->columnCount(), 1);
        QCOMPARE(m->rowCount(), 0);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QString());
        QCOMPARE(f.grid->SelectedField(), nullptr);
        QCOMPARE(f.grid->SelectedIndex(), -1);

        f.chain->reopen();
        QCOMPARE(m->columnCount(), 4);
        f.grid->setDataSource(nullptr);
        QCOMPARE(m->columnCount(), 1);
        QCOMPARE(f.grid->DataSource(), nullptr);
    }

    // What a screen reader gets through the table interface, the way the
    // desktop's bridge asks: a column's title through the cell at
    // (0, column), also with no rows; the cell a focus event of the view
    // names (Qt counts a corner, the title row and a row-header column).
    void accessibleColumnTitles_data() {
        QTest::addColumn<int>("rows");
        QTest::newRow("no rows") << 0;
        QTest::newRow("three rows") << 3;
    }
    void accessibleColumnTitles() {
        QFETCH(int, rows);
        Fixture f(people(rows));
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(f.grid);
        QVERIFY(grid);
        QCOMPARE(grid->role(), QAccessible::Table);
        QAccessibleTableInterface* table = grid->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), 4);
        QStringList titles;
        for (int c = 0; c < table->columnCount(); ++c) {
            QAccessibleInterface* cell = table->cellAt(0, c);
            QVERIFY(cell && cell->tableCellInterface());
            const QList<QAccessibleInterface*> header =
                cell->tableCellInterface()->columnHeaderCells();
            QCOMPARE(header.size(), 1);
            QCOMPARE(header[0]->role(), QAccessible::ColumnHeader);
            QCOMPARE(header[0]->parent(), grid);
            QCOMPARE(grid->indexOfChild(header[0]), c + 1);
            titles << header[0]->text(QAccessible::Name);
        }
        QCOMPARE(titles, (QStringList{"id", "name", "notes", "data"}));
        QCOMPARE(table->cellAt(1, 0) != nullptr, rows > 1);
        // A widget inside the grid is no cell of it.
        QAccessibleInterface* viewport = QAccessible::queryAccessibleInterface(f.grid->viewport());
        QVERIFY(viewport);
        QCOMPARE(grid->indexOfChild(viewport), -1);
        if (rows == 0) return;

        const int columns = table->columnCount() + 1;
        QAccessibleInterface* current = grid->child((1 + 1) * columns + 1 + 1);
        QVERIFY(current);
        QCOMPARE(current->role(), QAccessible::Cell);
        QCOMPARE(current->text(QAccessible::Name), QStringLiteral("name2"));
        QCOMPARE(current, table->cellAt(1, 1));
        QCOMPARE(grid->indexOfChild(current), (1 + 1) * columns + 1 + 1);
    }

    void longValuePlaceholders_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("editable");
        QTest::newRow("BLOB with a value") << ColumnKind::Bytes << true << "ab"
                                           << "(BLOB)" << false;
        QTest::newRow("null BLOB") << ColumnKind::Bytes << true << QString() << "(Blob)" << false;
        QTest::newRow("empty BLOB") << ColumnKind::Bytes << true << ""
                                    << "(BLOB)" << false;
        QTest::newRow("memo with a value") << ColumnKind::LongText << false << "ab"
                                           << "(MEMO)" << false;
        QTest::newRow("null memo")
            << ColumnKind::LongText << false << QString() << "(Memo)" << false;
        QTest::newRow("wide memo with a value") << ColumnKind::LongText << true << "ab"
                                                << "(WIDEMEMO)" << true;
        QTest::newRow("null wide memo")
            << ColumnKind::LongText << true << QString() << "(WideMemo)" << true;
        QTest::newRow("empty wide memo") << ColumnKind::LongText << true << ""
                                         << "(WIDEMEMO)" << true;
    }

    // Long values show as placeholders, and only wide memos take typing in place.
    void longValuePlaceholders() {
        QFETCH(ColumnKind, kind);
        QFETCH(bool, utf8);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(bool, editable);
        auto chain = std::make_unique<Chain>(
            std::vector<FakeColumn>{{"id", ColumnKind::Int32}, {"long", kind}},
            std::vector<FakeRow>{row({"1", value})}, QString(), false, std::vector<IndexInfo>{},
            false);
        chain->source.utf8 = utf8;
        chain->ds.Open();
        Fixture f(std::move(chain));
        QCOMPARE(f.grid->model()->index(0, 1).data().toString(), shown);
        f.key(Qt::Key_Right);
        QCOMPARE(f.grid->InplaceEditor()->isVisible(), editable);
        f.type("xyz");
        QCOMPARE(f.ds().State(), editable ? dsEdit : dsBrowse);
        if (!editable) return;
        // The editor starts from the placeholder; what is typed replaces the value.
        f.key(Qt::Key_Escape);
        QCOMPARE(f.grid->InplaceEditor()->text(), shown);
        f.type("new text");
        f.key(Qt::Key_Return);
        QCOMPARE(f.ds().Field(1)->AsString(), QStringLiteral("new text"));
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("(WIDEMEMO)"));
        QCOMPARE(f.ds().State(), dsEdit);
        f.key(Qt::Key_Up); // stores the row
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.ds().Field(1)->AsString(), QStringLiteral("new text"));
        // A value edited to empty counts as null.
        f.key(Qt::Key_Backspace);
        f.key(Qt::Key_Return);
        QCOMPARE(f.grid->model()->index(0, 1).data().toString(), QStringLiteral("(WideMemo)"));
    }

    void colEnter_data() {
        QTest::addColumn<int>("startColumn");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("enters");
        // From row 2 of 5, column 1 of 4 unless told otherwise.
        QTest::newRow("Left") << 1 << "Left" << 2 << 0 << 1;
        QTest::newRow("Right") << 1 << "Right" << 2 << 2 << 1;
        QTest::newRow("Home") << 1 << "Home" << 2 << 0 << 1;
        QTest::newRow("End") << 1 << "End" << 2 << 3 << 1;
        QTest::newRow("Ctrl+Left") << 2 << "Ctrl+Left" << 2 << 0 << 1;
        QTest::newRow("Ctrl+Right") << 1 << "Ctrl+Right" << 2 << 3 << 1;
        QTest::newRow("Tab") << 1 << "Tab" << 2 << 2 << 1;
        QTest::newRow("Shift+Tab") << 1 << "Shift+Tab" << 2 << 0 << 1;
        QTest::newRow("Backtab") << 1 << "Backtab" << 2 << 0 << 1;
        QTest::newRow("Tab wraps to the next row") << 3 << "Tab" << 3 << 0 << 1;
        QTest::newRow("Shift+Tab wraps to the previous row") << 0 << "Shift+Tab" << 1 << 3 << 1;
        QTest::newRow("click on another column") << 1 << "click 2 0" << 2 << 0 << 1;
        QTest::newRow("click on another row and column") << 1 << "click 4 3" << 4 << 3 << 1;
        QTest::newRow("click on a BLOB column") << 1 << "click 2 3" << 2 << 3 << 1;
        QTest::newRow("Left in the first column") << 0 << "Left" << 2 << 0 << 0;
        QTest::newRow("Right in the last column") << 3 << "Right" << 2 << 3 << 0;
        QTest::newRow("Up") << 1 << "Up" << 1 << 1 << 0;
        QTest::newRow("Down") << 1 << "Down" << 3 << 1 << 0;
        QTest::newRow("Ctrl+Up") << 1 << "Ctrl+Up" << 1 << 1 << 0;
        QTest::newRow("Ctrl+Down") << 1 << "Ctrl+Down" << 3 << 1 << 0;
        QTest::newRow("PgUp") << 1 << "PgUp" << 0 << 1 << 0;
        QTest::newRow("PgDown") << 1 << "PgDown" << 4 << 1 << 0;
        QTest::newRow("Ctrl+PgUp") << 1 << "Ctrl+PgUp" << 0 << 1 << 0;
        QTest::newRow("Ctrl+PgDown") << 1 << "Ctrl+PgDown" << 4 << 1 << 0;
        QTest::newRow("Ctrl+Home") << 1 << "Ctrl+Home" << 0 << 1 << 0;
        QTest::newRow("Ctrl+End") << 1 << "Ctrl+End" << 4 << 1 << 0;
        QTest::newRow("wheel down") << 1 << "wheel -120" << 3 << 1 << 0;
        QTest::newRow("wheel up two steps") << 1 << "wheel 240" << 0 << 1 << 0;
        QTest::newRow("wheel half a step") << 1 << "wheel 60" << 2 << 1 << 0;
        QTest::newRow("click on the current cell") << 1 << "click 2 1" << 2 << 1 << 0;
        QTest::newRow("click on a BLOB cell, current") << 3 << "click 2 3" << 2 << 3 << 0;
        QTest::newRow("click on another row, same column") << 1 << "click 4 1" << 4 << 1 << 0;
        QTest::newRow("click on a title") << 1 << "title 3" << 2 << 1 << 0;
        QTest::newRow("click on the indicator") << 1 << "indicator 0" << 0 << 1 << 0;
        QTest::newRow("resize a column") << 1 << "resize" << 2 << 1 << 0;
        QTest::newRow("drag a column") << 1 << "drag" << 2 << 1 << 0;
    }

    // OnColEnter fires exactly when the user moves to another column.
    void colEnter() {
        QFETCH(int, startColumn);
        QFETCH(QString, action);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, enters);
        Fixture f;
        f.start(2, startColumn);
        QCOMPARE(f.row(), 2);
        QCOMPARE(f.column(), startColumn);
        const QStringList a = action.split(' ');
        QHeaderView* titles = f.grid->horizontalHeader();
        if (a[0] == "click") {
            f.clickCell(a[1].toInt(), a[2].toInt());
        } else if (a[0] == "title") {
            f.clickTitle(a[1].toInt());
        } else if (a[0] == "indicator") {
            f.clickIndicator(a[1].toInt());
        } else if (a[0] == "wheel") {
            f.wheel(a[1].toInt());
        } else if (a[0] == "resize") {
            const int border = titles->sectionViewportPosition(1) - 1;
            const int width = titles->sectionSize(0);
            f.dragTitles(QPoint(border, 5), QPoint(border + 40, 5));
            QCOMPARE(titles->sectionSize(0), width + 40);
        } else if (a[0] == "drag") {
            const int y = titles->height() / 2;
            f.dragTitles(
                QPoint(titles->sectionViewportPosition(0) + 10, y),
                QPoint(titles->sectionViewportPosition(3) + titles->sectionSize(3) - 5, y));
            QVERIFY(titles->visualIndex(0) != 0);
        } else {
            const QKeyCombination k = QKeySequence::fromString(action)[0];
            f.key(k.key(), k.keyboardModifiers());
        }
        QCOMPARE(f.row(), row);
        QCOMPARE(f.ds().currentIndex(), row);
        QCOMPARE(f.column(), column);
        QCOMPARE(f.grid->SelectedField(), f.ds().Field(column));
        QCOMPARE(f.colEnters, enters);
        QCOMPARE(QApplication::focusWidget() == f.grid->InplaceEditor(),
                 f.ds().Field(column)->DataType() != ftBlob);
    }

    // Opening, reopening, binding another data source and focusing are no
    // column entries; a disabled grid or one without an open result set
    // takes no keys or clicks.
    void noColEnterWithoutUserMove() {
        Fixture f;
        f.grid->setDataSource(&f.source); // the same: nothing
        f.chain->reopen();
        auto second = people(2);
        TDataSource other;
        other.setDataSet(&second->ds);
        f.grid->setDataSource(&other);
        QCOMPARE(f.grid->model()->rowCount(), 2);
        QCOMPARE(f.column(), 0);
        f.other->setFocus();
        QTest::keyClick(f.other, Qt::Key_Tab); // into the grid
        QVERIFY(f.grid->hasFocus());
        QCOMPARE(f.colEnters, 0);

        f.grid->setEnabled(false);
        f.key(Qt::Key_Right);
        QTest::keyClick(f.grid, Qt::Key_Right);
        f.clickCell(1, 2);
        QCOMPARE(f.column(), 0);
        QCOMPARE(f.row(), 0);
        QCOMPARE(f.colEnters, 0);

        f.grid->setEnabled(true);
        second->ds.Close();
        f.grid->setFocus();
        for (Qt::Key k : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert, Qt::Key_End, Qt::Key_Tab})
            f.key(k);
        QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, QPoint(40, 5));
        f.wheel(-120);
        QCOMPARE(f.grid->model()->rowCount(), 0);
        QCOMPARE(f.colEnters, 0);
        QVERIFY(f.grid->hasFocus());
    }

    // The options the window sets are the defaults; without them the grid
    // loses titles, indicator, editing, Tab and the question before deleting.
    void options() {
        Fixture f(people(3));
        QCOMPARE(f.grid->Options(), TDBGrid::DefaultOptions);
        QVERIFY(f.grid->horizontalHeader()->sectionsMovable());
        QVERIFY(f.grid->showGrid());
        f.grid->setOptions(dgColLines | dgCancelOnExit);
        QVERIFY(!f.grid->horizontalHeader()->isVisible());
        QVERIFY(!f.grid->verticalHeader()->isVisible());
        QVERIFY(!f.grid->horizontalHeader()->sectionsMovable());
        QVERIFY(!f.grid->InplaceEditor()->isVisible());
        f.grid->setFocus();
        f.type("x");
        f.key(Qt::Key_Insert);
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.ds().RecordCount(), 3);
        f.key(Qt::Key_Delete, Qt::ControlModifier); // no question
        QCOMPARE(f.ds().RecordCount(), 2);
        f.key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.other);
    }

    // Closing and disabling a grid that has the focus passes the focus on.
    void disablingPassesTheFocusOn() {
        Fixture f;
        QCOMPARE(QApplication::focusWidget(), f.grid->InplaceEditor());
        f.ds().Close();
        QVERIFY(f.grid->hasFocus());
        f.grid->setEnabled(false);
        QCOMPARE(QApplication::focusWidget(), f.other);
    }

    // In the editor, arrows and Home/End move the caret inside the text; at
    // the text's edge (or with all of it selected) they move in the grid.
    // Keys with Ctrl, and Up and Down, always go to the grid.
    void editorGivesKeysAtTheTextsEdge_data() {
        QTest::addColumn<int>("caret"); // -1: all of "name3" selected
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("caretAfter"); // -1: not looked at
        QTest::newRow("Left inside the text") << 2 << "Left" << 2 << 1 << 1;
        QTest::newRow("Left at the start") << 0 << "Left" << 2 << 0 << -1;
        QTest::newRow("Left, all selected") << -1 << "Left" << 2 << 0 << -1;
        QTest::newRow("Right inside the text") << 2 << "Right" << 2 << 1 << 3;
        QTest::newRow("Right at the end") << 5 << "Right" << 2 << 2 << -1;
        QTest::newRow("Right, all selected") << -1 << "Right" << 2 << 2 << -1;
        QTest::newRow("Home inside the text") << 2 << "Home" << 2 << 1 << 0;
        QTest::newRow("Home at the start") << 0 << "Home" << 2 << 0 << -1;
        QTest::newRow("End inside the text") << 2 << "End" << 2 << 1 << 5;
        QTest::newRow("End at the end") << 5 << "End" << 2 << 3 << -1;
        QTest::newRow("Ctrl+Left inside the text") << 2 << "Ctrl+Left" << 2 << 0 << -1;
        QTest::newRow("Ctrl+End inside the text") << 2 << "Ctrl+End" << 4 << 1 << -1;
        QTest::newRow("Shift+Left stays in the text") << 2 << "Shift+Left" << 2 << 1 << 1;
        QTest::newRow("Shift+Home at the start stays") << 0 << "Shift+Home" << 2 << 1 << 0;
        QTest::newRow("Up inside the text") << 2 << "Up" << 1 << 1 << -1;
        QTest::newRow("F2 puts the caret at the end") << -1 << "F2" << 2 << 1 << 5;
        QTest::newRow("F2, then Right: the next column") << -1 << "F2,Right" << 2 << 2 << -1;
    }
    void editorGivesKeysAtTheTextsEdge() {
        QFETCH(int, caret);
        QFETCH(QString, keys);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, caretAfter);
        Fixture f;
        f.start(2, 1);
        QLineEdit* editor = f.grid->InplaceEditor();
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(editor->text(), QStringLiteral("name3"));
        if (caret >= 0) editor->setCursorPosition(caret);
        const QKeySequence sequence = QKeySequence::fromString(keys);
        for (int i = 0; i < sequence.count(); ++i)
            f.key(sequence[i].key(), sequence[i].keyboardModifiers());
        QCOMPARE(f.row(), row);
        QCOMPARE(f.column(), column);
        if (caretAfter >= 0) QCOMPARE(editor->cursorPosition(), caretAfter);
        QCOMPARE(f.ds().State(), dsBrowse);
    }

    // In a grid with one column Home and End go to the first and last row.
    void homeEndInOneColumn() {
        Fixture f(
            std::make_unique<Chain>(std::vector<FakeColumn>{{"name", ColumnKind::String}},
                                    std::vector<FakeRow>{row({"a"}), row({"b"}), row({"c"})}));
        f.key(Qt::Key_End);
        QCOMPARE(f.row(), 2);
        f.key(Qt::Key_Home);
        QCOMPARE(f.row(), 0);
        f.key(Qt::Key_Tab);
        QCOMPARE(f.row(), 1);
        QCOMPARE(f.colEnters, 0);
    }

    // The result set's current row is the truth; the grid and its
    // indicator follow it.
    void gridFollowsTheResultSet() {
        Fixture f;
        auto mark = [&](int r) {
            return f.grid->model()->headerData(r, Qt::Vertical, Qt::UserRole + 1).toInt();
        };
        f.ds().setRecNo(4);
        QCOMPARE(f.row(), 3);
        QCOMPARE(mark(3), 1);
        QCOMPARE(mark(0), 0);
        f.type("x"); // in the id column: edit mode
        QCOMPARE(f.ds().State(), dsEdit);
        QCOMPARE(mark(3), 2);
        f.key(Qt::Key_Escape);
        f.key(Qt::Key_Escape);
        f.key(Qt::Key_Insert);
        QCOMPARE(mark(3), 3);
        QCOMPARE(f.ds().currentIndex(), 3);
        f.ds().Cancel();
        f.ds().Last();
        QCOMPARE(f.row(), 4);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("5"));
    }

    // A result set opened anew is drawn once: no second pass over the cells
    // after the first paint (each costs about as much as fetching the rows
    // from a near server). What the editor covers may be drawn again.
    void openedResultSetIsDrawnOnce() {
        Fixture f;
        struct PaintedArea : QObject {
            qint64 pixels = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint)
                    for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                        pixels += qint64(r.width()) * r.height();
                return false;
            }
        } painted;
        f.ds().Close();
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
        f.grid->viewport()->installEventFilter(&painted);
        f.chain->reopen();
        QCOMPARE(f.grid->model()->rowCount(), 5);
        // Every pass of the event loop handles what is due at once: the
        // posted repaint, then anything a zero-time timer asks for.
        for (int k = 0; k < 4; ++k) QCoreApplication::processEvents();
        const QSize view = f.grid->viewport()->size();
        const qint64 once = qint64(view.width()) * view.height();
        QVERIFY2(painted.pixels >= once && painted.pixels < once * 3 / 2,
                 qPrintable(QStringLiteral("%1 pixels painted in a viewport of %2")
                                .arg(painted.pixels)
                                .arg(once)));
    }

    void insertThenLeave_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rows");
        QTest::addColumn<TDataSetState>("state");
        QTest::newRow("without typing: the new row goes") << QString() << 3 << dsBrowse;
        QTest::newRow("one character typed: the row stays, not stored") << "x" << 4 << dsInsert;
    }

    void insertThenLeave() {
        QFETCH(QString, typed);
        QFETCH(int, rows);
        QFETCH(TDataSetState, state);
        Fixture f(people(3));
        f.start(1, 1);
        f.key(Qt::Key_Insert);
        QCOMPARE(f.ds().State(), dsInsert);
        QCOMPARE(f.grid->model()->rowCount(), 4);
        QCOMPARE(f.row(), 1);
        f.type(typed);
        QTest::mouseClick(f.other, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), f.other);
        QCOMPARE(f.grid->model()->rowCount(), rows);
        QCOMPARE(f.ds().RecordCount(), rows);
        QCOMPARE(f.ds().State(), state);
        QCOMPARE(f.ds().ChangeCount(), 0);
        if (!typed.isEmpty()) QCOMPARE(f.ds().Field(1)->AsString(), typed);
    }

    // Down on the last row appends; Up gives an untouched new row up again
    // and stores one with changes; Tab in the last cell appends too.
    void downAppendsUpDiscards() {
        Fixture f(people(3));
        f.start(0, 1);
        f.key(Qt::Key_End, Qt::ControlModifier);
        f.key(Qt::Key_Down);
        QCOMPARE(f.ds().State(), dsInsert);
        QCOMPARE(f.row(), 3);
        f.key(Qt::Key_Down); // an untouched new row: no second one
        QCOMPARE(f.ds().RecordCount(), 4);
        f.key(Qt::Key_Up);
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.ds().RecordCount(), 3);
        QCOMPARE(f.row(), 2);

        f.key(Qt::Key_Down);
        f.key(Qt::Key_Left);
        f.type("9");
        f.key(Qt::Key_Up);
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.ds().RecordCount(), 4);
        QCOMPARE(f.ds().ChangeCount(), 1);
        QCOMPARE(f.row(), 2);

        f.key(Qt::Key_End, Qt::ControlModifier);
        f.key(Qt::Key_End);
        f.colEnters = 0;
        f.key(Qt::Key_Tab);
        QCOMPARE(f.ds().State(), dsInsert);
        QCOMPARE(f.row(), 4);
        QCOMPARE(f.column(), 0);
        QCOMPARE(f.colEnters, 1);

        // An empty result set: Down appends its first row.
        Fixture empty(people(0));
        QCOMPARE(empty.grid->model()->rowCount(), 0);
        empty.key(Qt::Key_Down);
        QCOMPARE(empty.ds().State(), dsInsert);
        QCOMPARE(empty.grid->model()->rowCount(), 1);
    }

    void ctrlDelete_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("rows");
        QTest::newRow("OK deletes the row") << "OK" << 2;
        QTest::newRow("Cancel leaves it") << "Cancel" << 3;
        QTest::newRow("closing the message leaves it") << QString() << 3;
    }

    void ctrlDelete() {
        QFETCH(QString, answer);
        QFETCH(int, rows);
        Fixture f(people(3));
        f.start(1, 1);
        BoxAnswer box(answer);
        f.key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.text, QStringLiteral("Delete record?"));
        QCOMPARE(box.buttons, (QStringList{"Cancel", "OK"}));
        QCOMPARE(f.grid->model()->rowCount(), rows);
        QCOMPARE(f.ds().RecordCount(), rows);
        QCOMPARE(f.row(), 1);
        QCOMPARE(f.grid->InplaceEditor()->text(), rows == 2 ? "name3" : "name2");
    }

    // Nothing to delete, or nothing that may be deleted: no question.
    void ctrlDeleteAsksNothing() {
        Fixture empty(people(0));
        BoxAnswer box("OK");
        empty.key(Qt::Key_Delete, Qt::ControlModifier);
        Fixture readOnly(people(2));
        readOnly.ds().setReadOnly(true);
        readOnly.key(Qt::Key_Delete, Qt::ControlModifier);
        readOnly.ds().setReadOnly(false);
        readOnly.grid->setReadOnly(true);
        readOnly.key(Qt::Key_Delete, Qt::ControlModifier);
        runEventLoop(30);
        QCOMPARE(box.shown, 0);
        QCOMPARE(readOnly.ds().RecordCount(), 2);
    }

    // Esc first drops the typed text, then the row's changes; a new row goes.
    void escTwice() {
        Fixture f(people(3));
        f.start(1, 1);
        f.type("zz");
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("zz"));
        QCOMPARE(f.ds().State(), dsEdit);
        f.key(Qt::Key_Escape);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("name2"));
        QCOMPARE(f.ds().State(), dsEdit);
        f.type("zz");
        f.key(Qt::Key_Return); // written into the field, not stored
        QCOMPARE(f.grid->model()->index(1, 1).data().toString(), QStringLiteral("zz"));
        f.key(Qt::Key_Escape);
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.grid->model()->index(1, 1).data().toString(), QStringLiteral("name2"));
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("name2"));

        f.key(Qt::Key_Insert);
        f.type("new");
        f.key(Qt::Key_Escape);
        QCOMPARE(f.ds().State(), dsInsert);
        QCOMPARE(f.grid->InplaceEditor()->text(), QString());
        f.key(Qt::Key_Escape);
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.grid->model()->rowCount(), 3);
        QCOMPARE(f.row(), 1);
        QCOMPARE(f.ds().ChangeCount(), 0);
    }

    // A row that cannot be stored is reported and stays in editing, with the
    // grid on it; text that is no value of the field likewise stays in its
    // cell, also when the focus leaves, and the focus comes back.
    void errorsKeepTheRow() {
        MessageBoxWatcher boxes;
        Fixture f(people(3, true));
        f.start(1, 0);
        f.type("1");
        f.key(Qt::Key_Down);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Key violation."));
        QVERIFY(f.active());
        QCOMPARE(f.ds().State(), dsEdit);
        QCOMPARE(f.row(), 1);
        QCOMPARE(f.ds().ChangeCount(), 0);

        f.type("abc");
        f.key(Qt::Key_Tab);
        QCOMPARE(boxes.boxes().size(), 2);
        QVERIFY2(boxes.boxes()[1].text.contains("'abc' is not a valid integer value"),
                 qPrintable(boxes.boxes()[1].text));
        QVERIFY(f.active());
        QCOMPARE(f.column(), 0);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("abc"));

        // Clicking a button elsewhere: the focus stays, the click goes nowhere.
        auto* button = new QPushButton(QStringLiteral("Go"), &f.window);
        button->setGeometry(200, 310, 60, 24);
        button->show();
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(boxes.boxes().size(), 3);
        QVERIFY(f.active());
        QCOMPARE(QApplication::focusWidget(), f.grid->InplaceEditor());
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("abc"));
        QCOMPARE(clicks, 0);
        QTest::mouseClick(button, Qt::LeftButton); // only that one click was dropped
        QTRY_COMPARE(boxes.boxes().size(), 4);
        QVERIFY(f.active());
        QCOMPARE(clicks, 0);
        f.key(Qt::Key_Escape);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        f.grid->setFocus();

        f.key(Qt::Key_Escape);
        f.key(Qt::Key_Escape);
        QCOMPARE(f.ds().State(), dsBrowse);
        f.key(Qt::Key_Down);
        QCOMPARE(f.row(), 2);
        QCOMPARE(boxes.boxes().size(), 4);
    }

    // A read-only result set shows its rows but takes no typing, inserts or appends.
    void readOnlyResultSet() {
        Fixture f(people(2));
        f.ds().setReadOnly(true);
        f.start(0, 1);
        f.type("x");
        f.key(Qt::Key_Insert);
        f.key(Qt::Key_Down);
        f.key(Qt::Key_Down);
        QCOMPARE(f.ds().State(), dsBrowse);
        QCOMPARE(f.ds().RecordCount(), 2);
        QCOMPARE(f.grid->InplaceEditor()->text(), QStringLiteral("name2"));
    }
};

TARVEL_TEST_MAIN(TestDBGrid)
#include "tst_dbgrid.moc"
