// The grid's moves between rows and columns, and the other actions its keys
// are bound to (the table is in tdbgridkeys.cpp).
#include "tdbgrid.h"

#include "clientdataset.h"
#include "dbgridmodel.h"
#include "tdbgrideditor.h"

#include <QMessageBox>
#include <algorithm>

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
