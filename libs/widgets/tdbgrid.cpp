#include "tdbgrid.h"

#include "accessibility.h"
#include "clientdataset.h"
#include "dbexit.h"
#include "dbgridmodel.h"
#include "tapplication.h"
#include "tdbgriddelegate.h"
#include "tdbgrideditor.h"
#include "tdbgridindicator.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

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
        // Only a bounded text (varchar(n), char(n)) has a length: the size of
        // a numeric is its precision, which a sign or a point does not count against.
        const bool boundedText = field->DataType() == ftString || field->DataType() == ftWideString;
        editor_->setCharacterLimit(boundedText ? field->Size() : 0);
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
    // The grid is drawn anew after a reset anyway. Laid out now, and without
    // the header's resize signals, nothing asks for a second drawing of
    // every cell after the first (the view lays out a reset when it first
    // paints, and a resize timer repaints the columns).
    executeDelayedItemsLayout();
    QSignalBlocker quiet(horizontalHeader());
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
    quiet.unblock();
    updateGeometries();
    viewport()->update();
}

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
