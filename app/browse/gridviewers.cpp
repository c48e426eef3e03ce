// The grid and the two field viewers follow the result set that opened last.
#include "gridviewers.h"

#include "datasource.h"
#include "fieldtypes.h"
#include "tarvelDemoMain.h"
#include "tdbgrid.h"
#include "tdbmemo.h"

void GridViewers::showOpened(TDataSource* source) const {
    grid->setEnabled(true);
    grid->setDataSource(source);
    for (TDBMemo* viewer : {text, blob}) {
        // A viewer still naming a field of the other chain's result set would
        // look that name up in this one and show whatever column happens to
        // carry it; it starts empty instead, like after any reopen.
        if (viewer->DataSource() != grid->DataSource()) viewer->setDataField(QString());
        viewer->setDataSource(grid->DataSource());
    }
}

void GridViewers::showClosed() const {
    grid->setEnabled(false);
    text->setDataField(QString());
    blob->setDataField(QString());
}

void GridViewers::followColumn() const {
    TField* field = grid->SelectedField();
    if (!field) return;
    switch (fieldTypeTraits(field->DataType()).viewer) {
    case FieldViewer::Binary:
        blob->setDataField(field->FieldName());
        break;
    case FieldViewer::Text:
        text->setDataField(field->FieldName());
        break;
    case FieldViewer::None:
        text->setDataField(QString());
        blob->setDataField(QString());
        break;
    }
}

void TtarvelDemoMainForm::ClientDataSet1AfterOpen(TClientDataSet* DataSet) {
    viewers().showOpened(DataSet == ClientDataSet1.get() ? DataSource1.get() : DataSource2.get());
}

void TtarvelDemoMainForm::ClientDataSet1AfterClose(TClientDataSet*) {
    viewers().showClosed();
}

void TtarvelDemoMainForm::DBGrid1ColEnter(QObject*) {
    viewers().followColumn();
}
