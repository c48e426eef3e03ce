// The grid and the two field viewers follow the result set that opened last.
#include "tarvelDemoMain.h"

void TtarvelDemoMainForm::ClientDataSet1AfterOpen(TClientDataSet* DataSet) {
    DBGrid1->setEnabled(true);
    DBGrid1->setDataSource(DataSet == ClientDataSet1.get() ? DataSource1.get() : DataSource2.get());
    for (TDBMemo* viewer : {DBMemo1, DBMemo2}) {
        // A viewer still naming a field of the other chain's result set would
        // look that name up in this one and show whatever column happens to
        // carry it; it starts empty instead, like after any reopen.
        if (viewer->DataSource() != DBGrid1->DataSource()) viewer->setDataField(QString());
        viewer->setDataSource(DBGrid1->DataSource());
    }
}

void TtarvelDemoMainForm::ClientDataSet1AfterClose(TClientDataSet*) {
    DBGrid1->setEnabled(false);
    DBMemo1->setDataField(QString());
    DBMemo2->setDataField(QString());
}

void TtarvelDemoMainForm::DBGrid1ColEnter(QObject*) {
    TField* field = DBGrid1->SelectedField();
    if (!field) return;
    switch (fieldTypeTraits(field->DataType()).viewer) {
    case FieldViewer::Binary:
        DBMemo2->setDataField(field->FieldName());
        break;
    case FieldViewer::Text:
        DBMemo1->setDataField(field->FieldName());
        break;
    case FieldViewer::None:
        DBMemo1->setDataField(QString());
        DBMemo2->setDataField(QString());
        break;
    }
}
