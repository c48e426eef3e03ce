// The chains', the grid's and the query box's handlers; their behaviour comes with the chains.
#include "tarvelDemoMain.h"

void TtarvelDemoMainForm::ClientDataSet1AfterClose(TClientDataSet*) {}
void TtarvelDemoMainForm::ClientDataSet1AfterOpen(TClientDataSet*) {}
void TtarvelDemoMainForm::DBGrid1ColEnter(QObject*) {}
void TtarvelDemoMainForm::lbTableNamesClick(QObject*) {}
void TtarvelDemoMainForm::Button2Click(QObject*) {}
void TtarvelDemoMainForm::edtQueryKeyDown(QObject*, int&, Qt::KeyboardModifiers) {}
