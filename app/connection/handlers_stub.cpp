// The connection panel's handlers; their behaviour comes with the connection panel.
#include "tarvelDemoMain.h"

void TtarvelDemoMainForm::dbxConnectExecute(QObject*) {}
void TtarvelDemoMainForm::dbxConnectUpdate(QObject*) {}
void TtarvelDemoMainForm::SQLConnection1AfterDisconnect(TSQLConnection*) {}
void TtarvelDemoMainForm::SQLConnection1AfterConnect(TSQLConnection*) {}
