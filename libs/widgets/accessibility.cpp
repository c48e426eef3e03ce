/*
 * Gives screen readers and other assistive tools a view of the data grid and the memo through Qt's
 * accessibility framework. Once the factory is installed, Qt asks it for an interface when one is
 * needed for a widget: the grid answers as a table whose children are made on demand and kept by
 * place, the memo as editable text addressed by offset. Neither copies any data: each answer is
 * read from the widget, its model or its document at the time of the call. Grid children lead back
 * to their table through Qt's registry, and all of them are dropped when the model reports a
 * change.
 */
#include "accessibility.h"

#include "tdbgrid.h"
#include "tdbmemo.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>

namespace {

// ---------------------------------------------------------------- the grid

// One child of the grid: the corner, a column title, a row header or a cell,
// by its place in the (rows + 1) x (columns + 1) layout.
class GridChildAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // Holds a place and no content, so text and state follow the model. The place is not checked
    // here: place() relies on its callers for that.
    GridChildAccessible(TDBGrid* grid, int row, int column)
        : grid_(grid), row_(row), column_(column) {}

    bool isValid() const override {
        // The pointer turns null when the grid is destroyed, so this test comes before any use of
        // the model. Only upper limits are compared: -1 passes, as titles and row headers exist
        // even with no rows.
        if (!grid_) return false;
        const QAbstractItemModel* m = grid_->model();
        return row_ < m->rowCount() && column_ < m->columnCount();
    }
    // With no QObject behind it, Qt cannot tie this interface to an object's lifetime;
    // GridAccessible registers it and deletes it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table()->window(); }
    QAccessibleInterface* parent() const override { return table(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::Role role() const override {
        // The corner must be tested first, since it meets both of the conditions below as well.
        if (row_ < 0 && column_ < 0) return QAccessible::Pane;
        if (row_ < 0) return QAccessible::ColumnHeader;
        if (column_ < 0) return QAccessible::RowHeader;
        return QAccessible::Cell;
    }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        const QAbstractItemModel* m = grid_->model();
        if (row_ < 0 && column_ >= 0) return m->headerData(column_, Qt::Horizontal).toString();
        if (column_ < 0 && row_ >= 0) return m->headerData(row_, Qt::Vertical).toString();
        // Only the corner is left with a negative row here, and it has no name.
        if (row_ < 0) return {};
        return m->index(row_, column_).data().toString();
    }

    QRect rect() const override {
        if (!isValid() || !grid_->isVisible()) return {};
        if (row_ < 0 && column_ < 0) return {};
        if (row_ < 0) return headerRect(grid_->horizontalHeader(), column_);
        if (column_ < 0) return headerRect(grid_->verticalHeader(), row_);
        // visualRect() counts from the viewport's corner, while assistive tools expect screen
        // coordinates.
        const QRect r = grid_->visualRect(grid_->model()->index(row_, column_));
        return r.translated(grid_->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid() || row_ < 0 || column_ < 0) return s;
        const QRect r = grid_->visualRect(grid_->model()->index(row_, column_));
        // A cell showing even in part counts as visible; one scrolled out of view, or with an
        // empty rectangle, does not.
        s.invisible = !r.intersects(grid_->viewport()->rect());
        s.selectable = true;
        s.selected = isSelected();
        s.focusable = true;
        // The current cell has the focus only while the grid itself has it; otherwise two widgets
        // could seem focused at once.
        s.focused =
            grid_->hasFocus() && grid_->currentIndex() == grid_->model()->index(row_, column_);
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast matters: with two base classes the cell interface lies at another address than
        // this object, and a void pointer would carry the wrong one.
        return t == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        return isValid() && row_ >= 0 && column_ >= 0 &&
               grid_->selectionModel()->isSelected(grid_->model()->index(row_, column_));
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override {
        return QAccessible::queryAccessibleInterface(grid_);
    }

    int row() const { return row_; }
    int column() const { return column_; }

private:
    static QRect headerRect(const QHeaderView* h, int section) {
        if (h->isHidden()) return {};
        // The position already allows for scrolling, so it is negative for a section that begins
        // left of or above the visible part.
        const int pos = h->sectionViewportPosition(section);
        const QRect r = h->orientation() == Qt::Horizontal
                            ? QRect(pos, 0, h->sectionSize(section), h->height())
                            : QRect(0, pos, h->width(), h->sectionSize(section));
        return r.translated(h->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QPointer<TDBGrid> grid_;
    int row_;    // -1: the title row
    int column_; // -1: the row-header column
};

// Children are numbered row by row over the layout with titles and row headers. With 2 rows and 3
// columns there are 3 * 4 = 12: 0 is the corner, 1 to 3 are the titles, 4 is the first row's
// header. Child 6 is row 6 / 4 - 1 = 0, column 6 % 4 - 1 = 1, and indexOfChild() turns that back
// into 1 * 4 + 1 + 1 = 6.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridAccessible(TDBGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    ~GridAccessible() override { dropChildren(); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int childCount() const override { return (rowCount() + 1) * (columns() + 1); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return place(index / (columns() + 1) - 1, index % (columns() + 1) - 1);
    }
    int indexOfChild(const QAccessibleInterface* iface) const override {
        // The viewport and the headers name the grid as their parent too,
        // but are no cells of it.
        const auto* c = dynamic_cast<const GridChildAccessible*>(iface);
        // A child of another grid passes the cast, so its parent is compared too.
        if (!c || c->parent() != this) return -1;
        return (c->row() + 1) * (columns() + 1) + c->column() + 1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint p = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex i = grid()->indexAt(p);
        return i.isValid() ? place(i.row(), i.column()) : nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (column < 0 || column >= columnCount()) return nullptr;
        // An empty table still answers for row 0, with the column's title, so its columns can be
        // reached through the table interface.
        if (row == 0 && rowCount() == 0) return place(-1, column);
        if (row < 0 || row >= rowCount()) return nullptr;
        return place(row, column);
    }
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int column) const override {
        return model()->headerData(column, Qt::Horizontal).toString();
    }
    QString rowDescription(int row) const override {
        return model()->headerData(row, Qt::Vertical).toString();
    }
    int columnCount() const override { return columns(); }
    int rowCount() const override { return model()->rowCount(); }
    int selectedCellCount() const override { return int(selection()->selectedIndexes().size()); }
    // The selection model counts a column only when all its rows are selected, and a row only when
    // all its columns are; a single selected cell usually adds to neither.
    int selectedColumnCount() const override { return int(selection()->selectedColumns().size()); }
    int selectedRowCount() const override { return int(selection()->selectedRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& i : selection()->selectedIndexes())
            cells.append(place(i.row(), i.column()));
        return cells;
    }
    QList<int> selectedColumns() const override {
        QList<int> out;
        for (const QModelIndex& i : selection()->selectedColumns())
            out.append(i.column());
        return out;
    }
    QList<int> selectedRows() const override {
        QList<int> out;
        for (const QModelIndex& i : selection()->selectedRows())
            out.append(i.row());
        return out;
    }
    bool isColumnSelected(int column) const override {
        return selection()->isColumnSelected(column);
    }
    bool isRowSelected(int row) const override { return selection()->isRowSelected(row); }
    // The grid moves its current cell itself, after the result set has moved.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Any change drops them all, since a place may now stand for other data. Interfaces handed out
    // earlier are deleted by this, so no pointer to a child may be kept across it.
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropChildren(); }

private:
    TDBGrid* grid() const { return static_cast<TDBGrid*>(widget()); }
    QAbstractItemModel* model() const { return grid()->model(); }
    QItemSelectionModel* selection() const { return grid()->selectionModel(); }
    int columns() const { return model()->columnCount(); }

    QAccessibleInterface* place(int row, int column) const {
        // Row in the upper half, column in the lower. The column goes through 32 bits first: -1
        // widened straight to 64 bits would set every bit, and all row headers would share one
        // key.
        const quint64 key = (quint64(quint32(row)) << 32) | quint32(column);
        if (auto it = children_.constFind(key); it != children_.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto* c = new GridChildAccessible(grid(), row, column);
        // The registry owns the child from here on; only its id is kept, and asking for the same
        // place again gives the same interface.
        children_.insert(key, QAccessible::registerAccessibleInterface(c));
        return c;
    }
    void dropChildren() {
        for (QAccessible::Id id : std::as_const(children_))
            QAccessible::deleteAccessibleInterface(id);
        // The ids are dead now; left in the hash, they would make place() look up deleted
        // children.
        children_.clear();
    }

    // Registered children by place; forgotten when the rows change.
    mutable QHash<quint64, QAccessible::Id> children_;
};

QList<QAccessibleInterface*> GridChildAccessible::columnHeaderCells() const {
    // A title is its own header: with no rows it is what cellAt(0, column) gives.
    if (column_ < 0) return {};
    // The titles follow the corner, so column 2 has its title at child 3.
    return {table()->child(column_ + 1)};
}

QList<QAccessibleInterface*> GridChildAccessible::rowHeaderCells() const {
    if (row_ < 0) return {};
    // The first child of the row's run: for row 1 of a grid with 3 columns, 2 * 4 = 8. A row
    // header gets itself.
    return {table()->child((row_ + 1) * (table()->tableInterface()->columnCount() + 1))};
}

// ---------------------------------------------------------------- the memo

class MemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MemoAccessible(TDBMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return text(0, characterCount());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.editable = !memo()->isReadOnly();
        s.readOnly = memo()->isReadOnly();
        s.selectableText = true;
        return s;
    }

    // QAccessibleTextInterface. Offsets are the document's positions, one
    // per character, the break between paragraphs included.
    QString text(int startOffset, int endOffset) const override {
        // The raw text has one character per document position, and the separators below are
        // replaced one for one, so offsets stay true.
        const QString raw = memo()->document()->toRawText();
        startOffset = std::clamp(startOffset, 0, int(raw.size()));
        // The start is clamped first because it is the lower limit here: an end before the start
        // gives an empty text. On 5 characters, 4 to 99 becomes 4 to 5.
        endOffset = std::clamp(endOffset, startOffset, int(raw.size()));
        QString out = raw.mid(startOffset, endOffset - startOffset);
        for (QChar& c : out)
            if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u'\n';
        return out;
    }
    // The document counts its closing paragraph break as well: an empty one reports 1, which makes
    // 0 here.
    int characterCount() const override { return memo()->document()->characterCount() - 1; }
    int cursorPosition() const override { return memo()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor c = memo()->textCursor();
        // setPosition() refuses a position outside the document, so one too large is brought to
        // the end instead. The cursor is a copy; the memo changes only with setTextCursor().
        c.setPosition(std::clamp(position, 0, characterCount()));
        memo()->setTextCursor(c);
    }
    int selectionCount() const override { return memo()->textCursor().hasSelection() ? 1 : 0; }
    void selection(int index, int* startOffset, int* endOffset) const override {
        const QTextCursor c = memo()->textCursor();
        *startOffset = *endOffset = 0;
        if (index == 0 && c.hasSelection()) {
            *startOffset = c.selectionStart();
            *endOffset = c.selectionEnd();
        }
    }
    void addSelection(int startOffset, int endOffset) override {
        // The memo has a single selection, so adding one replaces it.
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override {
        QTextCursor c = memo()->textCursor();
        c.clearSelection();
        memo()->setTextCursor(c);
    }
    void setSelection(int, int startOffset, int endOffset) override {
        const int n = characterCount();
        QTextCursor c = memo()->textCursor();
        c.setPosition(std::clamp(startOffset, 0, n));
        // The anchor stays at the start and the caret goes to the end offset. Offsets in reverse
        // order work too: 5 and 2 select the same text as 2 and 5, with the caret at 2.
        c.setPosition(std::clamp(endOffset, 0, n), QTextCursor::KeepAnchor);
        memo()->setTextCursor(c);
    }
    QRect characterRect(int offset) const override {
        // A cursor of its own, so that measuring leaves the user's caret alone. The rectangle is
        // that of a caret placed before the character, not the width of its glyph.
        QTextCursor c(memo()->document());
        c.setPosition(std::clamp(offset, 0, characterCount()));
        const QRect r = memo()->cursorRect(c);
        return r.translated(memo()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        // Gives the nearest position, so a point beside the text still has an offset.
        return memo()->cursorForPosition(memo()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // The selection leaves the caret at endIndex, which is what ensureCursorVisible() scrolls
        // to; the user's own selection is replaced.
        setSelection(0, startIndex, endIndex);
        memo()->ensureCursorVisible();
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    TDBMemo* memo() const { return static_cast<TDBMemo*>(widget()); }
};

// Qt tries an object's class name and then those of its base classes, so a subclass of either
// widget is served too. Null lets Qt go on to other factories.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("TDBGrid"))
        return new GridAccessible(static_cast<TDBGrid*>(object));
    if (className == QLatin1String("TDBMemo"))
        return new MemoAccessible(static_cast<TDBMemo*>(object));
    return nullptr;
}

} // namespace

void accessibility::install() {
    static bool installed = false;
    // Later calls do nothing. The first belongs before any grid or memo is asked for its
    // interface, since Qt keeps the one it made for an object.
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}
