// The connection panel: Connect/Disconnect, the button's caption and the table list.
#include "tarvelDemoMain.h"

void TtarvelDemoMainForm::dbxConnectExecute(QObject*) {
    if (!SQLConnection1->Connected()) {
        // Only the non-empty fields make entries, in this order; the stored
        // start content (client_encoding included) is gone from here on.
        TConnectionParams& params = SQLConnection1->Params();
        params.clear();
        params.setValue(QStringLiteral("HostName"), edtHostName->text());
        params.setValue(QStringLiteral("Database"), edtDatabase->text());
        params.setValue(QStringLiteral("Port"), edtPort->text());
        params.setValue(QStringLiteral("User_Name"), edtUserName->text());
        params.setValue(QStringLiteral("Password"), edtPassword->text());
    }
    SQLConnection1->setConnected(!SQLConnection1->Connected());
}

void TtarvelDemoMainForm::dbxConnectUpdate(QObject*) {
    const QString caption =
        SQLConnection1->Connected() ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    if (dbxConnect->Caption() != caption) dbxConnect->setCaption(caption);
}

void TtarvelDemoMainForm::SQLConnection1AfterConnect(TSQLConnection*) {
    // Fetched into a local list first: if the listing fails, the list and the
    // query box keep what they had.
    QStringList names;
    SQLConnection1->GetTableNames(names, false);
    lbTableNames->clear();
    lbTableNames->addItems(names);
    lbTableNames->setEnabled(!names.isEmpty());
    if (!names.isEmpty()) lbTableNames->setCurrentRow(0); // a selection made here reports no click
    edtQuery->setEnabled(true);
    // Tables whose names could not be read are reported once the others are listed.
    SQLConnection1->raiseTablesLeftOut();
}

void TtarvelDemoMainForm::SQLConnection1AfterDisconnect(TSQLConnection*) {
    lbTableNames->clear();
    lbTableNames->setEnabled(false);
    edtQuery->setEnabled(false);
}
