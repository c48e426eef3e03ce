// TtarvelDemoMainForm: the program's one window. It owns every component from
// its creation to its destruction; its event handlers hold all behaviour.
// Handler definitions: FormCreate and FormDestroy in tarvelDemoMain.cpp, the
// connection panel's in connection/, the chains' and the grid's in browse/.
#pragma once

#include "browse/gridviewers.h"
#include "clientdataset.h"
#include "connection/connectiondefaults.h"
#include "connection/keyringpassword.h"
#include "datasource.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"
#include "taction.h"
#include "tbutton.h"
#include "tdbgrid.h"
#include "tdbmemo.h"
#include "tedit.h"
#include "tform.h"
#include "tlabelededit.h"
#include "tlistbox.h"

#include <QLabel>
#include <memory>

class TtarvelDemoMainForm : public TForm {
    Q_OBJECT
public:
    explicit TtarvelDemoMainForm(QWidget* parent = nullptr);
    ~TtarvelDemoMainForm() override;

    // Components, in their stored order. Controls and actions belong to the
    // window as their Qt parent; the others are owned here.
    std::unique_ptr<TSQLConnection> SQLConnection1;
    TActionList* ActionList1 = nullptr;
    TAction* dbxConnect = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    std::unique_ptr<TSQLTable> SQLTable1;
    std::unique_ptr<TClientDataSet> ClientDataSet1;
    std::unique_ptr<TDataSource> DataSource1;
    std::unique_ptr<TDataSetProvider> DataSetProvider1;
    TAction* dbxOpenTable = nullptr;
    TLabeledEdit* edtHostName = nullptr;
    TLabeledEdit* edtPort = nullptr;
    TLabeledEdit* edtDatabase = nullptr;
    TLabeledEdit* edtUserName = nullptr;
    TLabeledEdit* edtPassword = nullptr;
    QLabel* Label1 = nullptr;
    TButton* Button1 = nullptr;
    TDBMemo* DBMemo1 = nullptr;
    QLabel* Label2 = nullptr;
    TDBMemo* DBMemo2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    TEdit* edtQuery = nullptr;
    TListBox* lbTableNames = nullptr;
    TButton* Button2 = nullptr;
    std::unique_ptr<TDataSetProvider> DataSetProvider2;
    std::unique_ptr<TClientDataSet> ClientDataSet2;
    std::unique_ptr<TDataSource> DataSource2;
    std::unique_ptr<TSQLQuery> SQLQuery1;

    // Event handlers, in their stored order.
    void dbxConnectExecute(QObject* Sender);
    void dbxConnectUpdate(QObject* Sender);
    void SQLConnection1AfterDisconnect(TSQLConnection* Sender);
    void SQLConnection1AfterConnect(TSQLConnection* Sender);
    void FormDestroy(QObject* Sender);
    void FormCreate(QObject* Sender);
    void ClientDataSet1AfterClose(TClientDataSet* DataSet);
    void ClientDataSet1AfterOpen(TClientDataSet* DataSet);
    void DBGrid1ColEnter(QObject* Sender);
    void lbTableNamesClick(QObject* Sender);
    void Button2Click(QObject* Sender);
    void edtQueryKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);

    // The keyring's answer for the password default, which may come after
    // FormCreate (connection/keyringpassword.h).
    void keyringPasswordArrived(QObject* Sender, const QString& Password);
    void keyringPasswordUnreadable(QObject* Sender, const QString& Reason);

private:
    // Creates every component from the stored layout and links them.
    void createComponents();
    // The index of which event runs which handler.
    void wireHandlers();
    // The grid with its two viewers (browse/gridviewers.h).
    GridViewers viewers() const { return {DBGrid1, DBMemo1, DBMemo2}; }

    // Read once with the stored settings; FormCreate shows them.
    ConnectionDefaults connectionDefaults_;
    // Asked with the stored settings; answers from the event loop. A child of the window.
    KeyringPassword* keyringPassword_ = nullptr;
};
