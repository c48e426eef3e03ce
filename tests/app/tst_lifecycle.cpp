// The program's end: the real window's teardown against the sandbox server,
// and the built program ending with exit code 0 on a session end, with and
// without a debugger attached.
#include "connection/connectiondefaults.h"
#include "errors.h"
#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The processes whose process group is `group`.
int processesInGroup(pid_t group) {
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid pgrp ...; comm may hold blanks, so start after ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group) ++count;
    }
    return count;
}

// The program runs (exec is done) and has installed its SIGTERM handler.
bool readyForSigterm(pid_t pid, const QString& program) {
    if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != program)
        return false;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

} // namespace

class TestLifecycle : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { TApplication::instance()->DestroyForms(); }

    // Closing the window: FormDestroy closes the connection while every
    // control exists and the window is already hidden; an error there is
    // reported and the teardown goes on; a closed connection sends nothing.
    void closingTheWindow_data() {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<bool>("disconnectFails");
        QTest::newRow("connected") << true << false;
        QTest::newRow("connected, after-disconnect fails") << true << true;
        QTest::newRow("not connected") << false << false;
    }
    void closingTheWindow() {
        QFETCH(bool, connect);
        QFETCH(bool, disconnectFails);
        const pgsandbox::Server& server = pgsandbox::server();

        TtarvelDemoMainForm* form = nullptr;
        TApplication::instance()->CreateForm(form);
        TSQLConnection* connection = form->SQLConnection1.get();
        if (connect) {
            connection->Params().setValue("HostName", server.host);
            connection->Params().setValue("Port", server.port);
            connection->Params().setValue("Database", "postgres");
            connection->Params().setValue("User_Name", server.adminUser);
            connection->Params().setValue("Password", server.adminPassword);
            connection->setConnected(true);
            QVERIFY(connection->Connected());
        }
        QStringList seen;
        connection->AfterDisconnect = [&](TSQLConnection* sender) {
            seen << QStringLiteral("disconnect: sender %1, connected %2, window visible %3, %4 %5")
                        .arg(sender == connection)
                        .arg(sender->Connected())
                        .arg(form->isVisible())
                        .arg(form->lbTableNames->objectName(), form->edtQuery->objectName());
            if (disconnectFails) throw EDatabaseError(QStringLiteral("server gone"));
        };
        QTimer::singleShot(100, form, [form] {
            QVERIFY(form->isVisible());
            QVERIFY(form->close());
        });
        MessageBoxWatcher watcher;
        pgsandbox::StatementLog log;
        TApplication::instance()->Run();

        QVERIFY(!TApplication::instance()->MainForm());
        if (connect)
            QCOMPARE(
                seen,
                QStringList{
                    "disconnect: sender 1, connected 0, window visible 0, lbTableNames edtQuery"});
        else
            QVERIFY(seen.isEmpty());
        QCOMPARE(watcher.boxes().size(), disconnectFails ? 1 : 0);
        if (disconnectFails) QCOMPARE(watcher.boxes().first().text, QStringLiteral("server gone."));
        if (!connect) QVERIFY(log.statements().isEmpty());
    }

    // The built program, ended by SIGTERM (system shutdown, log-off without a
    // session manager), runs its shutdown and exits with 0. Under a debugger
    // the leak report is on (a helper process waits for it) and finds nothing,
    // so no box holds the end up: also with a keyring that holds the Secret
    // Service's bus name and never answers, whose request is still out.
    void programEndsWithExitCodeZero_data() {
        QTest::addColumn<bool>("debugger");
        QTest::addColumn<bool>("silentKeyring");
        QTest::newRow("plain") << false << false;
        QTest::newRow("under a debugger") << true << false;
        QTest::newRow("under a debugger, a keyring that never answers") << true << true;
    }
    void programEndsWithExitCodeZero() {
        QFETCH(bool, debugger);
        QFETCH(bool, silentKeyring);
        const QByteArray program =
            (QCoreApplication::applicationDirPath() + "/tarvelDemo").toLocal8Bit();
        const QString canonical = QFileInfo(QString::fromLocal8Bit(program)).canonicalFilePath();
        QTemporaryDir config;
        QVERIFY(config.isValid());

        // The silent keyring on a private session bus; it ends with its input.
        QProcess keyring;
        QByteArray keyringSaid;
        auto keyringCalls = [&] {
            keyringSaid += keyring.readAllStandardOutput();
            return keyringSaid.count("\ncall ");
        };
        QByteArray bus = "unix:path=/nonexistent/bus";
        if (silentKeyring) {
            keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            keyring.start(
                QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationDirPath() + "/silent_secrets"});
            QVERIFY2(keyring.waitForStarted(), "dbus-run-session did not start");
            while (!keyringSaid.contains('\n') && keyring.waitForReadyRead(10000))
                keyringSaid += keyring.readAllStandardOutput();
            QVERIFY2(keyringSaid.startsWith("bus "), keyringSaid.constData());
            bus = keyringSaid.mid(4, keyringSaid.indexOf('\n') - 4);
        }
        auto endKeyring = qScopeGuard([&] {
            keyring.closeWriteChannel();
            keyring.waitForFinished(5000);
        });

        // Everything the child needs is prepared before fork().
        QList<QByteArray> env;
        for (const QString& e : QProcess::systemEnvironment())
            if (!e.startsWith("XDG_CONFIG_HOME=") && !e.startsWith("DBUS_SESSION_BUS_ADDRESS=") &&
                !e.startsWith("QT_QPA_PLATFORM="))
                env << e.toLocal8Bit();
        env << "QT_QPA_PLATFORM=offscreen"
            << "DBUS_SESSION_BUS_ADDRESS=" + bus
            << "XDG_CONFIG_HOME=" + config.path().toLocal8Bit();
        std::vector<char*> envp;
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};

        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            ::setpgid(0, 0);
            if (debugger) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        auto killGroup = qScopeGuard([pid] { ::kill(-pid, SIGKILL); });

        // Acts as the debugger: lets the program run on after each stop.
        int status = 0;
        bool exited = false;
        auto step = [&] {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid && WIFSTOPPED(status)) {
                const int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
                ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(quintptr(sig)));
            } else if (r == pid) {
                exited = true;
            }
        };
        QDeadlineTimer ready(20000);
        while (!exited && !readyForSigterm(pid, canonical) && !ready.hasExpired()) {
            step();
            QTest::qSleep(10);
        }
        QVERIFY2(readyForSigterm(pid, canonical), "the program never became ready");
        if (silentKeyring) {
            // The request reaches the keyring, which never answers it.
            QDeadlineTimer asked(20000);
            while (!exited && keyringCalls() == 0 && !asked.hasExpired()) {
                step();
                keyring.waitForReadyRead(10);
            }
            QVERIFY2(keyringCalls() > 0, "the keyring was never asked");
        }
        // Let it reach its event loop (a signal during start-up ends it as well).
        for (QDeadlineTimer settle(300); !settle.hasExpired() && !exited; QTest::qSleep(10))
            step();
        QCOMPARE(processesInGroup(pid), debugger ? 2 : 1); // the program, and the report's helper

        ::kill(pid, SIGTERM);
        QDeadlineTimer done(20000);
        while (!exited && !done.hasExpired()) {
            step();
            QTest::qSleep(10);
        }
        QVERIFY2(exited, "the program did not end");
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QTRY_COMPARE(processesInGroup(pid), 0);
        if (silentKeyring) QCOMPARE(keyring.state(), QProcess::Running); // it never answered
    }
};

TARVEL_TEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
