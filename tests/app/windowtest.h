// The real window as the window tests drive it: made anew for each test, real
// key and mouse events into its fields, the table list and the buttons, every
// message box recorded and dismissed. A test class derives from WindowTest
// and names the login its tests use.
#pragma once

#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

// Ends the test function when a helper has failed.
#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed()) return;                                                    \
    } while (0)

// The progress window of long work while it shows, or nullptr.
inline QDialog* progressWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("ProgressWindow") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

// What the progress window says.
inline QString progressText(const QDialog* window) {
    const QLabel* label = window->findChild<QLabel*>();
    return label ? label->text() : QString();
}

// The progress window's button with `text`, shown or not.
inline QPushButton* progressButton(const QDialog* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

class WindowTest : public QObject {
protected:
    struct Login {
        QString database;
        QString role;
        QString password;
    };
    explicit WindowTest(Login login) : login_(std::move(login)) {}

    TtarvelDemoMainForm* form = nullptr;
    std::unique_ptr<MessageBoxWatcher> boxes;

    // In init() and cleanup().
    void openWindow() {
        boxes = std::make_unique<MessageBoxWatcher>();
        TApplication::instance()->CreateForm(form);
        form->show();
        // As the user would, where the window system gives a new window no focus.
        QVERIFY(userinput::activate(form));
    }
    void closeWindow() {
        TApplication::instance()->DestroyForms();
        form = nullptr;
        boxes.reset();
    }

    // The texts of the message boxes shown so far.
    QStringList messages() const {
        QStringList out;
        for (const auto& b : boxes->boxes())
            out << b.text;
        return out;
    }

    void typeInto(QLineEdit* edit, const QString& text) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    // The five fields, for the server at host:port (the program's address
    // of the sandbox when left empty).
    void fillConnection(QString host = {}, QString port = {}) {
        if (host.isEmpty()) host = pgsandbox::server().host;
        if (port.isEmpty()) port = pgsandbox::server().port;
        typeInto(form->edtHostName, host);
        typeInto(form->edtPort, port);
        typeInto(form->edtDatabase, login_.database);
        typeInto(form->edtUserName, login_.role);
        typeInto(form->edtPassword, login_.password);
    }

    // The fields filled, Connect pressed, the idle time that follows; connected.
    void connectWindow(const QString& host = {}, const QString& port = {}, int idleMs = 20) {
        CHECKED(fillConnection(host, port));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        runEventLoop(idleMs);
        QVERIFY2(form->SQLConnection1->Connected(), qPrintable(messages().join('|')));
    }

    // A click on a table's entry in the list, and the idle time after it.
    void clickEntry(const QString& name, int idleMs = 20) {
        const auto items = form->lbTableNames->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        form->lbTableNames->scrollToItem(items.first());
        const QRect r = form->lbTableNames->visualItemRect(items.first());
        QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {}, r.center());
        runEventLoop(idleMs);
    }

    // The query typed into its box and "Open Query" pressed, and the idle time after it.
    void runQuery(const QString& sql, int idleMs = 20) {
        CHECKED(typeInto(form->edtQuery, sql));
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(idleMs);
    }

    Login login_;
};
