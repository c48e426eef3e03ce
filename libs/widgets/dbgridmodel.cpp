/*
 * Keeps its own copy of the open state, the row and column counts and the current row, and answers
 * the view's size questions from that copy, while cell texts are read from the result set at each
 * request. Notifications from the data link change the copy between the matching begin and end
 * calls, so the view's row numbers stay in step with the signals it received. Most handlers do
 * nothing until activeChanged() has found an open result set. Where the grid has work of its own,
 * the handler calls it last, when the model is already up to date.
 */
#include "dbgridmodel.h"

#include "tdbgrid.h"

TDBGridModel::TDBGridModel(TDBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

void TDBGridModel::detachFromGrid() {
    // Cleared first, so that a notification raised while the data source is let go finds no grid
    // to call.
    grid_ = nullptr;
    setDataSource(nullptr);
}

TField* TDBGridModel::field(int column) const {
    TClientDataSet* ds = dataSet();
    return ds && column >= 0 && column < ds->FieldCount() ? ds->Field(column) : nullptr;
}

bool TDBGridModel::editableInPlace(const TField* field) {
    return field && fieldTypeTraits(field->DataType()).editableInPlace;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    // An invalid index has column -1, for which field() gives nullptr, so it ends in the empty
    // answer below.
    TField* f = field(index.column());
    // The row count is the announced one; a result set that went away
    // without telling (destroyed first) has nothing to show.
    if (!f || index.row() >= f->DataSet()->RecordCount()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return f->displayTextAt(index.row());
    case Qt::TextAlignmentRole:
        switch (f->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftLargeint:
        case ftFloat:
        case ftFMTBcd:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        default:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        }
    default:
        return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role != Qt::DisplayRole) return {};
        TField* f = field(section);
        return f ? f->FieldName() : QString();
    }
    if (role != IndicatorRole) return {};
    TClientDataSet* ds = dataSet();
    if (!ds || section != ds->currentIndex()) return int(NoIndicator);
    switch (ds->State()) {
    case dsEdit:
        return int(EditIndicator);
    case dsInsert:
        return int(InsertIndicator);
    default:
        return int(BrowseIndicator);
    }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editableInPlace(field(index.column()))) f |= Qt::ItemIsEditable;
    return f;
}

// ---------------------------------------------------------------- notifications

void TDBGridModel::activeChanged() {
    beginResetModel();
    // DataSet() and not dataSet(): the latter depends on active_, which still holds the old state
    // here.
    TClientDataSet* ds = DataSet();
    active_ = ds && ds->Active();
    rows_ = active_ ? ds->RecordCount() : 0;
    // At least one column is kept, so a closed or fieldless grid still has an empty one.
    columns_ = active_ ? std::max(1, ds->FieldCount()) : 1;
    current_ = active_ ? ds->currentIndex() : -1;
    endResetModel();
    if (grid_) grid_->linkActiveChanged();
}

void TDBGridModel::dataSetChanged() {
    if (!active_) return;
    const int n = DataSet()->RecordCount();
    // Only the difference in count is announced, at the end: going from 5 to 8 rows inserts 5 to
    // 7, going back removes them. The dataChanged below then covers whatever moved or changed
    // among the rows.
    if (n > rows_) {
        beginInsertRows({}, rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else if (n < rows_) {
        beginRemoveRows({}, n, rows_ - 1);
        rows_ = n;
        endRemoveRows();
    }
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
    if (grid_) grid_->linkRecordChanged(nullptr);
}

void TDBGridModel::rowInserted(int row) {
    if (!active_) return;
    beginInsertRows({}, row, row);
    ++rows_;
    // The current record keeps its identity: with current_ 4, a row inserted at 2 makes it 5.
    if (current_ >= row) ++current_;
    endInsertRows();
}

void TDBGridModel::rowRemoved(int row) {
    if (!active_) return;
    beginRemoveRows({}, row, row);
    --rows_;
    if (current_ > row)
        --current_;
    else if (current_ == row)
        current_ = -1;
    endRemoveRows();
}

void TDBGridModel::rowMoved(int from, int to) {
    if (!active_ || from == to) return;
    // Qt names the place before which the row goes, counted before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    // Rows between the two places shift by one. Moving 1 to 3 passes 4 to Qt and turns a current
    // row 2 into 1; moving 3 to 1 passes 1 and turns 2 into 3.
    if (current_ == from)
        current_ = to;
    else if (from < current_ && current_ <= to)
        --current_;
    else if (to <= current_ && current_ < from)
        ++current_;
    endMoveRows();
}

void TDBGridModel::rowChanged(int row) {
    if (!active_ || row < 0 || row >= rows_) return;
    emit dataChanged(index(row, 0), index(row, columns_ - 1));
    if (grid_) grid_->linkRowChanged(row);
}

void TDBGridModel::currentRowChanged(int row) {
    if (!active_) return;
    // Both the row that loses the mark and the one that gains it must be redrawn, hence a call on
    // either side of the assignment.
    indicatorChanged(current_);
    current_ = row;
    indicatorChanged(current_);
    if (grid_) grid_->linkCurrentRowChanged();
}

void TDBGridModel::recordChanged(TField* field) {
    if (!active_) return;
    const int row = DataSet()->currentIndex();
    if (row >= 0 && row < rows_) {
        // Without a field, or with one beyond the announced columns, the whole row is refreshed.
        if (field && field->Index() < columns_)
            emit dataChanged(index(row, field->Index()), index(row, field->Index()));
        else
            emit dataChanged(index(row, 0), index(row, columns_ - 1));
    }
    if (grid_) grid_->linkRecordChanged(field);
}

void TDBGridModel::stateChanged() {
    if (!active_) return;
    indicatorChanged(DataSet()->currentIndex());
    if (grid_) grid_->linkStateChanged();
}

void TDBGridModel::updateData() {
    if (active_ && grid_) grid_->linkUpdateData();
}

void TDBGridModel::indicatorChanged(int row) {
    // The row may be -1 (no current row) or not yet announced; neither may reach the view.
    if (row >= 0 && row < rows_) emit headerDataChanged(Qt::Vertical, row, row);
}
