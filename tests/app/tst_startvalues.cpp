// Start values of the window from the connection defaults. The CTest entries
// run this test in several settings (see CMakeLists.txt); TARVEL_EXPECT_*
// say which defaults that setting holds.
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
        QCOMPARE(form->edtPassword->text(), password);
        QCOMPARE(form->edtPassword->displayText(), QString(password.size(), u'*'));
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
