#include "tdbgrid.h"

#include "accessibility.h"
#include "clientdataset.h"
#include "dbeditkeys.h"
#include "dbexit.h"
#include "dbgridmodel.h"
#include "tapplication.h"
#include "tdbgrideditor.h"
#include "tdbgridindicator.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <limits>

// ---------------------------------------------------------------- cells

// Draws the lines between columns or rows when only one kind is wanted
// (the view draws both or none).
class TDBGridDelegate : public QStyledItemDelegate {
public:
    explicit TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(p, option, index);
        const TDBGridOptions o = grid_->Options();
        const bool cols = o & dgColLines, rows = o & dgRowLines;
        if (cols == rows) return;
        p->save();
        const int color = grid_->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, grid_);
        p->setPen(QColor::fromRgba(static_cast<QRgb>(color)));
        const QRect r = option.rect;
        if (cols)
            p->drawLine(r.topRight(), r.bottomRight());
        else
            p->drawLine(r.bottomLeft(), r.bottomRight());
        p->restore();
    }

private:
    TDBGrid* grid_;
};

// ---------------------------------------------------------------- the grid

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    accessibility::install();
    model_ = new TDBGridModel(this);
    setVerticalHeader(new TDBGridIndicator(this));
    setModel(model_);
    setItemDelegate(new TDBGridDelegate(this));
    editor_ = new TDBGridEditor(this);

    // The grid moves its current cell itself, after the result set has moved.
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    setAutoScroll(false);
    setWordWrap(false);
    setTabKeyNavigation(true);
    setCornerButtonEnabled(false);

    QHeaderView* titles = horizontalHeader();
    titles->setSectionsClickable(false); // a click on a title selects nothing
    titles->setHighlightSections(false);
    titles->setResizeContentsPrecision(0); // fit to the visible rows only
    const int rowHeight = fontMetrics().height() + 4;
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    applyOptions();
}

TDBGrid::~TDBGrid() {
    // Leave the data source without the grid hearing of it.
    model_->detachFromGrid();
}

TDataSource* TDBGrid::DataSource() const {
    return model_->DataSource();
}

void TDBGrid::setDataSource(TDataSource* source) {
    model_->setDataSource(source);
}

TField* TDBGrid::SelectedField() const {
    return model_->field(column_);
}

int TDBGrid::SelectedIndex() const {
    return active() ? column_ : -1;
}

QLineEdit* TDBGrid::InplaceEditor() const {
    return editor_;
}

void TDBGrid::setOptions(TDBGridOptions options) {
    options_ = options;
    applyOptions();
}

void TDBGrid::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    placeEditor(false);
}

void TDBGrid::applyOptions() {
    horizontalHeader()->setVisible(options_ & dgTitles);
    verticalHeader()->setVisible(options_ & dgIndicator);
    const bool resize = options_ & dgColumnResize;
    horizontalHeader()->setSectionResizeMode(resize ? QHeaderView::Interactive
                                                    : QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(resize);
    setShowGrid((options_ & dgColLines) && (options_ & dgRowLines));
    setTabKeyNavigation(options_ & dgTabs);
    if (!(options_ & dgAlwaysShowEditor)) editing_ = false;
    placeEditor(false);
    viewport()->update();
}

bool TDBGrid::active() const {
    return model_->isActive();
}

int TDBGrid::currentRow() const {
    TClientDataSet* ds = model_->dataSet();
    return ds ? ds->currentIndex() : -1;
}

int TDBGrid::rowsPerPage() const {
    return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

int TDBGrid::visualColumn(int column) const {
    return horizontalHeader()->visualIndex(column);
}

int TDBGrid::columnAt(int visual) const {
    return horizontalHeader()->logicalIndex(visual);
}

// ---------------------------------------------------------------- from the data source

void TDBGrid::linkActiveChanged() {
    // A result set shown anew starts in its first cell; that column counts as not entered.
    typed_ = false;
    editing_ = false;
    wheelDelta_ = 0;
    column_ = 0;
    editorRow_ = editorColumn_ = -1;
    if (active()) setDefaultColumnWidths();
    scrollToTop();
    syncCurrent(true);
}

void TDBGrid::linkCurrentRowChanged() {
    // Typed text was written before any move the grid made; a move of the
    // result set from elsewhere gives it up.
    typed_ = false;
    if (!(options_ & dgAlwaysShowEditor)) editing_ = false;
    syncCurrent(true);
    placeEditor(true);
}

void TDBGrid::linkRowChanged(int row) {
    if (row == currentRow() && !typed_) placeEditor(true);
}

void TDBGrid::linkRecordChanged(TField* field) {
    if (!field) {
        // All of the row's values changed (the edit was given up).
        typed_ = false;
        placeEditor(true);
    } else if (field == SelectedField() && !typed_) {
        placeEditor(true);
    }
}

void TDBGrid::linkStateChanged() {
    placeEditor(false);
}

void TDBGrid::linkUpdateData() {
    commitCell();
}

// ---------------------------------------------------------------- current cell and editor

void TDBGrid::syncCurrent(bool scroll) {
    const int row = currentRow();
    QModelIndex index;
    if (active() && row >= 0 && row < model_->rowCount() && column_ < model_->columnCount())
        index = model_->index(row, column_);
    QItemSelectionModel* selection = selectionModel();
    if (index != selection->currentIndex() || (index.isValid() && !selection->isSelected(index)))
        selection->setCurrentIndex(index, index.isValid() ? QItemSelectionModel::ClearAndSelect
                                                          : QItemSelectionModel::Clear);
    if (scroll && index.isValid()) scrollTo(index);
    placeEditor(false);
}

void TDBGrid::placeEditor(bool reload) {
    const int row = currentRow();
    TField* field = SelectedField();
    const bool show = active() && row >= 0 && (options_ & dgEditing) &&
                      TDBGridModel::editableInPlace(field) &&
                      ((options_ & dgAlwaysShowEditor) || editing_);
    if (!show) {
        hideEditor();
        return;
    }
    if (reload || row != editorRow_ || column_ != editorColumn_) {
        editorRow_ = row;
        editorColumn_ = column_;
        editor_->setMaxLength(field->Size() > 0 && !field->IsBlob()
                                  ? field->Size()
                                  : std::numeric_limits<int>::max() / 2);
        editor_->setAlignment(model_->data(model_->index(row, column_), Qt::TextAlignmentRole)
                                  .value<Qt::Alignment>());
        loadEditor();
    }
    editor_->setReadOnly(readOnly_ || !field->CanModify());
    editor_->setGeometry(visualRect(model_->index(row, column_)));
    const bool gridFocused = QApplication::focusWidget() == this;
    if (!editor_->isVisible()) editor_->show();
    setFocusProxy(editor_);
    if (gridFocused) editor_->setFocus(Qt::OtherFocusReason);
}

void TDBGrid::hideEditor() {
    typed_ = false;
    editorRow_ = editorColumn_ = -1;
    if (focusProxy() == editor_) {
        const bool focused = editor_->hasFocus();
        setFocusProxy(nullptr);
        if (focused) setFocus(Qt::OtherFocusReason);
    }
    editor_->hide();
}

void TDBGrid::loadEditor() {
    TField* field = SelectedField();
    // Long types start from their placeholder; what is typed replaces the value.
    editor_->setText(field ? field->Text() : QString());
    editor_->selectAll();
    typed_ = false;
}

void TDBGrid::updateEditorGeometries() {
    QTableView::updateEditorGeometries();
    if (editor_ && editor_->isVisible()) editor_->setGeometry(visualRect(currentIndex()));
}

void TDBGrid::setDefaultColumnWidths() {
    const QFontMetrics fm = fontMetrics();
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    for (int c = 0; c < model_->columnCount(); ++c) {
        TField* f = model_->field(c);
        if (!f) {
            horizontalHeader()->resizeSection(c, horizontalHeader()->defaultSectionSize());
            continue;
        }
        int chars = 10;
        switch (f->DataType()) {
        case ftString:
        case ftWideString:
            chars = f->Size() > 0 ? std::clamp(f->Size(), 4, 30) : 20;
            break;
        case ftSmallint:
            chars = 6;
            break;
        case ftInteger:
            chars = 11;
            break;
        case ftLargeint:
        case ftFloat:
        case ftFMTBcd:
            chars = 15;
            break;
        case ftTime:
            chars = 15;
            break;
        case ftTimeStamp:
            chars = 26;
            break;
        default:
            break;
        }
        const int title = fm.horizontalAdvance(f->FieldName()) + 12;
        horizontalHeader()->resizeSection(c, std::min(std::max(title, chars * digit + 8), 400));
    }
}

// ---------------------------------------------------------------- moves

void TDBGrid::fireColEnter() {
    if (OnColEnter) OnColEnter(this);
}

bool TDBGrid::untouchedNewRow() const {
    TClientDataSet* ds = model_->dataSet();
    return ds && ds->State() == dsInsert && !ds->Modified() && !typed_;
}

void TDBGrid::commitCell() {
    if (!typed_) return;
    TField* field = SelectedField();
    TClientDataSet* ds = model_->dataSet();
    if (!field || !ds || !editor_->isVisible()) {
        typed_ = false;
        return;
    }
    if (ds->State() == dsBrowse && !model_->Edit()) {
        loadEditor();
        return;
    }
    // An invalid text raises here; the editor keeps it and the grid stays.
    field->setText(editor_->text());
    typed_ = false;
    loadEditor();
}

bool TDBGrid::beginCellEdit() {
    if (!active() || !(options_ & dgEditing) || readOnly_) return false;
    TField* field = SelectedField();
    if (!TDBGridModel::editableInPlace(field) || !field->CanModify()) return false;
    return model_->Edit();
}

// `row` counts in the rows as shown. Leaving the current row stores it (or
// gives up an untouched new row); when that moves or removes the row, `row`
// is taken to the same place among the rows that stay.
void TDBGrid::gotoRow(int row) {
    TClientDataSet* ds = model_->dataSet();
    if (!ds) return;
    commitCell();
    const int from = ds->currentIndex();
    const int count = ds->RecordCount();
    ds->CheckBrowseMode();
    const int to = ds->currentIndex();
    if (ds->RecordCount() < count) {
        if (row > from) --row;
    } else if (to != from && from >= 0) {
        if (row == from)
            row = to;
        else {
            if (row > from) --row;
            if (row >= to) ++row;
        }
    }
    if (ds->IsEmpty()) return;
    row = std::clamp(row, 0, ds->RecordCount() - 1);
    if (row != ds->currentIndex()) ds->setRecNo(row + 1);
}

void TDBGrid::gotoColumn(int column) {
    if (!active() || column == column_ || column < 0 || column >= model_->columnCount()) return;
    commitCell();
    column_ = column;
    if (!(options_ & dgAlwaysShowEditor)) editing_ = false;
    syncCurrent(true);
    fireColEnter();
}

void TDBGrid::rowUp() {
    gotoRow(currentRow() - 1);
}

void TDBGrid::nextRow() {
    gotoRow(currentRow() + 1);
}

void TDBGrid::pageUp() {
    gotoRow(currentRow() - rowsPerPage());
}

void TDBGrid::pageDown() {
    gotoRow(currentRow() + rowsPerPage());
}

void TDBGrid::firstRow() {
    gotoRow(0);
}

void TDBGrid::lastRow() {
    gotoRow(model_->dataSet()->RecordCount() - 1);
}

void TDBGrid::homeKey() {
    // With one column there is nowhere to go sideways: Home goes up.
    if (model_->columnCount() == 1)
        firstRow();
    else
        firstColumn();
}

void TDBGrid::endKey() {
    if (model_->columnCount() == 1)
        lastRow();
    else
        lastColumn();
}

void TDBGrid::columnLeft() {
    gotoColumn(columnAt(std::max(0, visualColumn(column_) - 1)));
}

void TDBGrid::columnRight() {
    gotoColumn(columnAt(std::min(model_->columnCount() - 1, visualColumn(column_) + 1)));
}

void TDBGrid::firstColumn() {
    gotoColumn(columnAt(0));
}

void TDBGrid::lastColumn() {
    gotoColumn(columnAt(model_->columnCount() - 1));
}

void TDBGrid::rowDown() {
    TClientDataSet* ds = model_->dataSet();
    commitCell();
    const int row = ds->currentIndex();
    if (row < ds->RecordCount() - 1) {
        gotoRow(row + 1);
        return;
    }
    // Down past the last row appends, unless that row is an untouched new one.
    if (!(options_ & dgEditing) || readOnly_ || !ds->CanModify()) {
        gotoRow(row + 1);
        return;
    }
    if (untouchedNewRow()) return;
    ds->Append();
}

void TDBGrid::tabForward() {
    TClientDataSet* ds = model_->dataSet();
    commitCell();
    const int last = model_->columnCount() - 1;
    const int visual = visualColumn(column_);
    if (visual < last) {
        gotoColumn(columnAt(visual + 1));
        return;
    }
    const int row = ds->currentIndex();
    if (row < ds->RecordCount() - 1) {
        gotoRow(row + 1);
    } else {
        if (!(options_ & dgEditing) || readOnly_ || !ds->CanModify() || untouchedNewRow()) return;
        ds->Append();
    }
    gotoColumn(columnAt(0));
}

void TDBGrid::tabBackward() {
    TClientDataSet* ds = model_->dataSet();
    commitCell();
    const int visual = visualColumn(column_);
    if (visual > 0) {
        gotoColumn(columnAt(visual - 1));
        return;
    }
    const int row = ds->currentIndex();
    if (row <= 0) return;
    gotoRow(row - 1);
    gotoColumn(columnAt(model_->columnCount() - 1));
}

void TDBGrid::insertRow() {
    TClientDataSet* ds = model_->dataSet();
    if (!(options_ & dgEditing) || readOnly_ || !ds->CanModify()) return;
    commitCell();
    ds->Insert();
}

void TDBGrid::deleteRow() {
    TClientDataSet* ds = model_->dataSet();
    if (readOnly_ || !ds->CanModify() || ds->IsEmpty()) return;
    if (options_ & dgConfirmDelete) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                        QStringLiteral("Delete record?"), QMessageBox::Ok | QMessageBox::Cancel,
                        this);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        if (box.exec() != QMessageBox::Ok) return;
        ds = model_->dataSet();
        if (!ds || ds->IsEmpty()) return;
    }
    ds->Delete();
}

void TDBGrid::cancelKey() {
    // First the cell's typed text, then the row's changes (a new row goes).
    if (typed_) {
        loadEditor();
        return;
    }
    TClientDataSet* ds = model_->dataSet();
    if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Cancel();
}

void TDBGrid::enterKey() {
    commitCell();
    // Without an editor always open, Enter opens and closes it.
    if (!(options_ & dgAlwaysShowEditor)) {
        editing_ = !editing_ && beginCellEdit();
        placeEditor(false);
    }
}

void TDBGrid::f2Key() {
    if (!(options_ & dgAlwaysShowEditor)) {
        commitCell();
        editing_ = !editing_;
        placeEditor(false);
    } else if (editor_->isVisible()) {
        // The editor is always open: F2 puts the caret at the end of the text.
        editor_->deselect();
        editor_->end(false);
    }
}

// ---------------------------------------------------------------- keys

namespace {

// When the in-place editor gives a key to the grid: always, or only with its
// caret at the text's start or end (otherwise the key moves the caret).
enum class FromEditor { Always, AtStart, AtEnd };

} // namespace

struct TDBGrid::KeyBinding {
    int key;
    Qt::KeyboardModifiers modifiers; // Shift, Ctrl and Alt as held; no others count
    FromEditor fromEditor;
    void (TDBGrid::*action)();

    bool isTab() const { return key == Qt::Key_Tab || key == Qt::Key_Backtab; }
};

const TDBGrid::KeyBinding* TDBGrid::keyBinding(const QKeyEvent* event) const {
    using enum FromEditor;
    // Every key the grid takes: the key, Shift/Ctrl/Alt held, when the editor
    // gives it up, the action. Any other key or combination is not the grid's.
    static constexpr KeyBinding bindings[] = {
        {Qt::Key_Up, Qt::NoModifier, Always, &TDBGrid::rowUp},
        {Qt::Key_Up, Qt::ControlModifier, Always, &TDBGrid::rowUp},
        {Qt::Key_Down, Qt::NoModifier, Always, &TDBGrid::rowDown},
        {Qt::Key_Down, Qt::ControlModifier, Always, &TDBGrid::nextRow},
        {Qt::Key_PageUp, Qt::NoModifier, Always, &TDBGrid::pageUp},
        {Qt::Key_PageUp, Qt::ControlModifier, Always, &TDBGrid::firstRow},
        {Qt::Key_PageDown, Qt::NoModifier, Always, &TDBGrid::pageDown},
        {Qt::Key_PageDown, Qt::ControlModifier, Always, &TDBGrid::lastRow},
        {Qt::Key_Home, Qt::NoModifier, AtStart, &TDBGrid::homeKey},
        {Qt::Key_Home, Qt::ControlModifier, Always, &TDBGrid::firstRow},
        {Qt::Key_End, Qt::NoModifier, AtEnd, &TDBGrid::endKey},
        {Qt::Key_End, Qt::ControlModifier, Always, &TDBGrid::lastRow},
        {Qt::Key_Left, Qt::NoModifier, AtStart, &TDBGrid::columnLeft},
        {Qt::Key_Left, Qt::ControlModifier, Always, &TDBGrid::firstColumn},
        {Qt::Key_Right, Qt::NoModifier, AtEnd, &TDBGrid::columnRight},
        {Qt::Key_Right, Qt::ControlModifier, Always, &TDBGrid::lastColumn},
        {Qt::Key_Tab, Qt::NoModifier, Always, &TDBGrid::tabForward},
        {Qt::Key_Tab, Qt::ShiftModifier, Always, &TDBGrid::tabBackward},
        {Qt::Key_Backtab, Qt::NoModifier, Always, &TDBGrid::tabBackward},
        {Qt::Key_Backtab, Qt::ShiftModifier, Always, &TDBGrid::tabBackward},
        {Qt::Key_Insert, Qt::NoModifier, Always, &TDBGrid::insertRow},
        {Qt::Key_Delete, Qt::ControlModifier, Always, &TDBGrid::deleteRow},
        {Qt::Key_Escape, Qt::NoModifier, Always, &TDBGrid::cancelKey},
        {Qt::Key_Return, Qt::NoModifier, Always, &TDBGrid::enterKey},
        {Qt::Key_Enter, Qt::NoModifier, Always, &TDBGrid::enterKey},
        {Qt::Key_F2, Qt::NoModifier, Always, &TDBGrid::f2Key},
    };
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    for (const KeyBinding& b : bindings) {
        if (b.key != event->key() || b.modifiers != mods) continue;
        // Without dgTabs, Tab moves the focus like in any other control.
        if (b.isTab() && !(options_ & dgTabs)) return nullptr;
        return &b;
    }
    return nullptr;
}

bool TDBGrid::keepsTab(const QKeyEvent* event) const {
    const KeyBinding* b = keyBinding(event);
    return b && b->isTab();
}

bool TDBGrid::handleKey(QKeyEvent* event, bool fromEditor) {
    const KeyBinding* b = keyBinding(event);
    if (!b) return false;
    if (fromEditor && ((b->fromEditor == FromEditor::AtStart && !editor_->atStart()) ||
                       (b->fromEditor == FromEditor::AtEnd && !editor_->atEnd())))
        return false;
    // A grid that shows nothing keeps Tab and changes nothing.
    if (!active()) return b->isTab();
    (this->*b->action)();
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    // A key whose handling failed (reported) is used up, like one the grid took.
    bool done = false;
    if (!TApplication::guarded([&] { done = handleKey(event); }) || done) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        QTableView::keyPressEvent(event);
        return;
    }
    // Without an editor always open, typing into an editable cell opens one.
    bool opened = false;
    if (active() && !(options_ & dgAlwaysShowEditor) && isTextEditingKey(event) &&
        TApplication::guarded([&] { opened = beginCellEdit(); }) && opened) {
        editing_ = true;
        placeEditor(false);
        if (editor_->isVisible()) QCoreApplication::sendEvent(editor_, event);
        return;
    }
    event->ignore();
}

bool TDBGrid::focusNextPrevChild(bool next) {
    // Tab in the grid moves the cell, not the focus; a grid that is being
    // disabled lets the focus go on.
    if (!(options_ & dgTabs) || !isEnabled()) return QTableView::focusNextPrevChild(next);
    QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    TApplication::guarded([&] { handleKey(&tab); });
    return true;
}

// ---------------------------------------------------------------- mouse and focus

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!active() || event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    TApplication::guarded([&] {
        if (index.row() != currentRow()) gotoRow(index.row());
        gotoColumn(index.column());
    });
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event) {
    // Dragging over the cells selects nothing and moves nothing.
    if (event->buttons() == Qt::NoButton) QTableView::mouseMoveEvent(event);
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        QTableView::wheelEvent(event);
        return;
    }
    event->accept();
    if (!active()) return;
    // One row per step of the wheel (120 eighths of a degree).
    wheelDelta_ += delta;
    const int steps = wheelDelta_ / 120;
    wheelDelta_ -= steps * 120;
    if (steps) TApplication::guarded([&] { gotoRow(currentRow() - steps); });
}

void TDBGrid::focusLeft(Qt::FocusReason reason) {
    TClientDataSet* ds = model_->dataSet();
    if (!ds) return;
    try {
        if ((options_ & dgCancelOnExit) && untouchedNewRow())
            ds->Cancel();
        else
            commitCell();
    } catch (...) {
        // The text stays in the cell and the focus comes back to it.
        refuseFocusExit(this, reason, std::current_exception());
    }
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    if (focusLeavesControl(this, event)) focusLeft(event->reason());
}

void TDBGrid::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const int rowHeight = fontMetrics().height() + 4;
        verticalHeader()->setMinimumSectionSize(rowHeight);
        verticalHeader()->setDefaultSectionSize(rowHeight);
    }
}
