// Start values of the window from the connection defaults. The CTest entries
// run this test in several settings (see CMakeLists.txt); TARVEL_EXPECT_*
// say which defaults that setting holds and whether a keyring is there.
#include "tarvelDemoMain.h"
#include "testapp.h"

class TestStartValues : public QObject {
    Q_OBJECT
private slots:
    void startValues() {
        const QString database = qEnvironmentVariable("TARVEL_EXPECT_DATABASE");
        const QString userName = qEnvironmentVariable("TARVEL_EXPECT_USERNAME");
        const QString hostName = qEnvironmentVariable("TARVEL_EXPECT_HOSTNAME");
        const QString password = qEnvironmentVariable("TARVEL_EXPECT_PASSWORD");

        TtarvelDemoMainForm* form = nullptr;
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));

        QCOMPARE(form->edtHostName->text(), QStringLiteral("localhost"));
        QCOMPARE(form->edtPort->text(), QStringLiteral("5432"));
        QCOMPARE(form->edtDatabase->text(), database);
        QCOMPARE(form->edtUserName->text(), userName);
        // The password comes from the keyring when it answers, after the window shows.
        auto* keyring = form->findChild<KeyringPassword*>(QStringLiteral("keyringPassword"));
        QVERIFY(keyring);
        QTRY_VERIFY_WITH_TIMEOUT(keyring->answer() != KeyringPassword::Answer::Pending, 20000);
        QCOMPARE(form->edtPassword->text(), password);
        QCOMPARE(form->edtPassword->displayText(), QString(password.size(), u'*'));
        // Without a keyring the field says so, where defaults were set up,
        // and nothing more: no box.
        const bool reachable = qEnvironmentVariable("TARVEL_EXPECT_KEYRING") == "keyring";
        const bool expected = !database.isEmpty() || !userName.isEmpty() || !hostName.isEmpty();
        QCOMPARE(keyring->answer(), reachable ? KeyringPassword::Answer::Password
                                              : KeyringPassword::Answer::Unreadable);
        QVERIFY(!QApplication::activeModalWidget());
        if (!reachable && expected) {
            QVERIFY(!keyring->reason().isEmpty());
            QCOMPARE(form->edtPassword->placeholderText(), QStringLiteral("no keyring"));
            QVERIFY2(form->edtPassword->toolTip().contains(keyring->reason()),
                     qPrintable(form->edtPassword->toolTip()));
        } else {
            QVERIFY(form->edtPassword->placeholderText().isEmpty());
            QVERIFY(form->edtPassword->toolTip().isEmpty());
        }
        QCOMPARE(form->edtQuery->text(), QStringLiteral("select * from test"));
        QCOMPARE(form->lbTableNames->count(), 0);
        QCOMPARE(form->Button1->text(), QStringLiteral("Connect"));
        for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

        // The same defaults make the connection's stored start parameters.
        QStringList params;
        if (!database.isEmpty()) params << "Database=" + database;
        if (!hostName.isEmpty()) params << "HostName=" + hostName;
        if (!userName.isEmpty()) params << "User_Name=" + userName;
        params << "client_encoding=utf8";
        QCOMPARE(form->SQLConnection1->Params().toStringList(), params);

        TApplication::instance()->DestroyForms();
    }
};

TARVEL_TEST_MAIN(TestStartValues)
#include "tst_startvalues.moc"
