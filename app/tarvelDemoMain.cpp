#include "tarvelDemoMain.h"

#include "eventbinding.h"
#include "memorybudget.h"
#include "programicon.h"
#include "settings.h"

#include <QApplication>
#include <QFontDatabase>
#include <type_traits>

namespace {

using Form = TtarvelDemoMainForm;

// Creates the control that `Member` names, parented to the window.
template <auto Member> QWidget* make(Form& form) {
    using Control = std::remove_pointer_t<std::remove_reference_t<decltype(form.*Member)>>;
    form.*Member = new Control(&form);
    return form.*Member;
}

constexpr TForm::Anchors leftTop = TForm::akLeft | TForm::akTop;
constexpr TForm::Anchors topRight = TForm::akTop | TForm::akRight;
constexpr TForm::Anchors allSides = TForm::akLeft | TForm::akTop | TForm::akRight | TForm::akBottom;
constexpr int noTab = -1;
constexpr char16_t noMask = 0;
const QString imeName = QStringLiteral("Microsoft Office IME 2007");

// One visible control of the stored layout; positions in pixels of the client area.
struct StoredControl {
    QWidget* (*create)(Form&);
    const char* name;
    QRect rect;
    TForm::Anchors anchors;
    int tabOrder;        // noTab: takes no focus
    const char* text;    // stored text or caption (UTF-8); nullptr: none of its own
    const char* caption; // labelled edit box: the text of its caption label
    char16_t passwordChar;
    bool hasImeName; // carries the stored input-method name
};

// The stored layout, visible controls in their creation order. The viewers'
// captions move with their viewers (top, right), so that a wider window never
// leaves them behind, under the grid growing to the right.
const StoredControl storedControls[] = {
    {make<&Form::Label1>,
     "Label1",
     {12, 51, 31, 13},
     leftTop,
     noTab,
     "Tables",
     nullptr,
     noMask,
     false},
    {make<&Form::Label2>,
     "Label2",
     {609, 107, 51, 13},
     topRight,
     noTab,
     "메모 필드",
     nullptr,
     noMask,
     false},
    {make<&Form::Label3>,
     "Label3",
     {610, 219, 52, 13},
     topRight,
     noTab,
     "BLOB 필드",
     nullptr,
     noMask,
     false},
    {make<&Form::Label4>,
     "Label4",
     {200, 51, 43, 13},
     leftTop,
     noTab,
     "or Query",
     nullptr,
     noMask,
     false},
    {make<&Form::DBGrid1>,
     "DBGrid1",
     {8, 108, 596, 237},
     allSides,
     8,
     nullptr,
     nullptr,
     noMask,
     true},
    {make<&Form::edtHostName>,
     "edtHostName",
     {8, 21, 97, 21},
     leftTop,
     0,
     "localhost",
     "Hostname",
     noMask,
     true},
    {make<&Form::edtPort>, "edtPort", {111, 21, 42, 21}, leftTop, 1, "5432", "Port", noMask, true},
    {make<&Form::edtDatabase>,
     "edtDatabase",
     {159, 21, 94, 21},
     leftTop,
     2,
     "",
     "Database",
     noMask,
     true},
    {make<&Form::edtUserName>,
     "edtUserName",
     {259, 21, 82, 21},
     leftTop,
     3,
     "",
     "User name",
     noMask,
     true},
    {make<&Form::edtPassword>,
     "edtPassword",
     {347, 21, 78, 21},
     leftTop,
     4,
     "",
     "Password",
     u'*',
     true},
    {make<&Form::Button1>,
     "Button1",
     {431, 19, 75, 25},
     leftTop,
     7,
     nullptr,
     nullptr,
     noMask,
     false},
    {make<&Form::DBMemo1>,
     "DBMemo1",
     {609, 123, 120, 89},
     topRight,
     9,
     nullptr,
     nullptr,
     noMask,
     true},
    {make<&Form::DBMemo2>,
     "DBMemo2",
     {610, 235, 120, 89},
     topRight,
     10,
     nullptr,
     nullptr,
     noMask,
     true},
    {make<&Form::edtQuery>,
     "edtQuery",
     {249, 48, 355, 21},
     leftTop,
     6,
     "select * from test",
     nullptr,
     noMask,
     true},
    {make<&Form::lbTableNames>,
     "lbTableNames",
     {49, 48, 145, 54},
     leftTop,
     5,
     nullptr,
     nullptr,
     noMask,
     true},
    {make<&Form::Button2>,
     "Button2",
     {610, 48, 83, 54},
     leftTop,
     11,
     "Open Query",
     nullptr,
     noMask,
     false},
};

constexpr QSize storedClientSize(737, 353);

// "Tahoma" 8 pt where installed, else the platform's own font at 8 pt.
// Hangul captions fall back to an installed Hangul font by themselves.
QFont storedFont() {
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return QFont(QStringLiteral("Tahoma"), 8);
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

void applyText(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
        label->resize(label->sizeHint()); // labels size themselves to their text
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    }
}

} // namespace

TtarvelDemoMainForm::TtarvelDemoMainForm(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("tarvelDemoMainForm"));
    setWindowTitle(QStringLiteral("TARVEL Demo"));
    setWindowIcon(programIcon());
    setFont(storedFont());
    resize(storedClientSize);
    createComponents();
    wireHandlers();
}

TtarvelDemoMainForm::~TtarvelDemoMainForm() = default;

void TtarvelDemoMainForm::createComponents() {
    connectionDefaults_ = loadConnectionDefaults();
    // Asked now; the window never waits for the answer (a locked keyring
    // waits for the user), which fills the field when it comes.
    keyringPassword_ = new KeyringPassword(this);
    keyringPassword_->setObjectName(QStringLiteral("keyringPassword"));
    keyringPassword_->read();
    memorybudget::setConfiguredLimit(configuredMemoryBudget());

    SQLConnection1 = std::make_unique<TSQLConnection>(QStringLiteral("SQLConnection1"));
    // Stored start content of Params; empty defaults leave their entry out.
    SQLConnection1->Params().setValue(QStringLiteral("Database"), connectionDefaults_.database);
    SQLConnection1->Params().setValue(QStringLiteral("HostName"), connectionDefaults_.hostName);
    SQLConnection1->Params().setValue(QStringLiteral("User_Name"), connectionDefaults_.userName);
    SQLConnection1->Params().setValue(QStringLiteral("client_encoding"), QStringLiteral("utf8"));

    // The table chain and the query chain: SQL dataset -> provider -> result set -> data source.
    SQLTable1 = std::make_unique<TSQLTable>(QStringLiteral("SQLTable1"), SQLConnection1.get());
    ClientDataSet1 = std::make_unique<TClientDataSet>(QStringLiteral("ClientDataSet1"));
    DataSource1 = std::make_unique<TDataSource>(QStringLiteral("DataSource1"));
    DataSetProvider1 = std::make_unique<TDataSetProvider>(QStringLiteral("DataSetProvider1"));
    DataSetProvider2 = std::make_unique<TDataSetProvider>(QStringLiteral("DataSetProvider2"));
    ClientDataSet2 = std::make_unique<TClientDataSet>(QStringLiteral("ClientDataSet2"));
    DataSource2 = std::make_unique<TDataSource>(QStringLiteral("DataSource2"));
    SQLQuery1 = std::make_unique<TSQLQuery>(QStringLiteral("SQLQuery1"), SQLConnection1.get());
    DataSetProvider1->setDataSet(SQLTable1.get());
    DataSetProvider2->setDataSet(SQLQuery1.get());
    ClientDataSet1->setProvider(DataSetProvider1.get());
    ClientDataSet2->setProvider(DataSetProvider2.get());
    DataSource1->setDataSet(ClientDataSet1.get());
    DataSource2->setDataSet(ClientDataSet2.get());
    addComponent(*ClientDataSet1);
    addComponent(*ClientDataSet2);

    ActionList1 = new TActionList(this, QStringLiteral("ActionList1"));
    dbxConnect = new TAction(ActionList1, QStringLiteral("dbxConnect"));
    dbxConnect->setCaption(QStringLiteral("Connect"));
    dbxOpenTable = new TAction(ActionList1, QStringLiteral("dbxOpenTable"));
    dbxOpenTable->setCaption(QStringLiteral("Open table"));

    std::vector<std::pair<int, QWidget*>> tabOrder;
    for (const StoredControl& s : storedControls) {
        QWidget* control = s.create(*this);
        control->setObjectName(QString::fromLatin1(s.name));
        control->setGeometry(s.rect);
        if (s.text) applyText(control, QString::fromUtf8(s.text));
        if (s.caption)
            static_cast<TLabeledEdit*>(control)->setCaption(QString::fromUtf8(s.caption));
        if (s.passwordChar != noMask)
            static_cast<TEdit*>(control)->setPasswordChar(QChar(s.passwordChar));
        if (s.hasImeName) control->setProperty("imeName", imeName);
        if (s.tabOrder == noTab)
            control->setFocusPolicy(Qt::NoFocus);
        else
            tabOrder.emplace_back(s.tabOrder, control);
        setAnchors(control, s.anchors);
    }
    std::sort(tabOrder.begin(), tabOrder.end());
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);

    dbxConnect->addClient(Button1);
}

void TtarvelDemoMainForm::wireHandlers() {
    bindEvent(dbxConnect->OnExecute, this, &Form::dbxConnectExecute);
    bindEvent(dbxConnect->OnUpdate, this, &Form::dbxConnectUpdate);
    bindEvent(SQLConnection1->AfterDisconnect, this, &Form::SQLConnection1AfterDisconnect);
    bindEvent(SQLConnection1->AfterConnect, this, &Form::SQLConnection1AfterConnect);
    bindEvent(OnDestroy, this, &Form::FormDestroy);
    bindEvent(OnCreate, this, &Form::FormCreate);
    bindEvent(ClientDataSet1->AfterClose, this, &Form::ClientDataSet1AfterClose);
    bindEvent(ClientDataSet2->AfterClose, this, &Form::ClientDataSet1AfterClose);
    bindEvent(ClientDataSet1->AfterOpen, this, &Form::ClientDataSet1AfterOpen);
    bindEvent(ClientDataSet2->AfterOpen, this, &Form::ClientDataSet1AfterOpen);
    bindEvent(DBGrid1->OnColEnter, this, &Form::DBGrid1ColEnter);
    bindEvent(lbTableNames->OnClick, this, &Form::lbTableNamesClick);
    bindEvent(Button2->OnClick, this, &Form::Button2Click);
    bindEvent(edtQuery->OnKeyDown, this, &Form::edtQueryKeyDown);
    bindEvent(keyringPassword_->OnPassword, this, &Form::keyringPasswordArrived);
    bindEvent(keyringPassword_->OnUnreadable, this, &Form::keyringPasswordUnreadable);
}

void TtarvelDemoMainForm::FormDestroy(QObject*) {
    SQLConnection1->setConnected(false);
}

void TtarvelDemoMainForm::FormCreate(QObject*) {
    edtDatabase->setText(connectionDefaults_.database);
    edtUserName->setText(connectionDefaults_.userName);
    edtPassword->setText(keyringPassword_->password()); // empty until the keyring answers
}

void TtarvelDemoMainForm::keyringPasswordArrived(QObject*, const QString& Password) {
    // What the user typed meanwhile stands.
    if (!edtPassword->isModified()) edtPassword->setText(Password);
}

void TtarvelDemoMainForm::keyringPasswordUnreadable(QObject*, const QString& Reason) {
    // Said once, on the field, and only where defaults were set up: without
    // any, no one expects a password there.
    if (!connectionDefaults_.anySet()) return;
    edtPassword->setPlaceholderText(QStringLiteral("no keyring"));
    edtPassword->setToolTip(
        QStringLiteral("The password default could not be read from a keyring: %1").arg(Reason));
}
