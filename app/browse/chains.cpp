// The table chain and the query chain: opening a picked table, running the
// typed query, and Enter in the query box.
#include "tarvelDemoMain.h"

void TtarvelDemoMainForm::lbTableNamesClick(QObject*) {
    const int index = lbTableNames->ItemIndex();
    if (index < 0) return;
    const QString tableName = lbTableNames->item(index)->text();
    // The table the chain already holds (also a failed one) is not read again.
    if (tableName == SQLTable1->TableName()) return;
    ClientDataSet1->Close();
    SQLTable1->Close();
    SQLTable1->setTableName(tableName);
    SQLTable1->Open();
    ClientDataSet1->Open();
}

void TtarvelDemoMainForm::Button2Click(QObject*) {
    // Every press runs the text again, unchanged or not.
    SQLQuery1->setSQLText(edtQuery->text());
    ClientDataSet2->Close();
    SQLQuery1->Close();
    SQLQuery1->Open();
    ClientDataSet2->Open();
}

void TtarvelDemoMainForm::edtQueryKeyDown(QObject*, int& Key, Qt::KeyboardModifiers) {
    if (Key == 13) // either Enter key, whatever modifiers are held
        Button2->click();
}
