// The built program's command line: --version and --help answer without a
// display (none is set here, nor a Qt platform), anything that is not one of
// Qt's options is refused with the usage, also without a display, and Qt's
// options reach Qt.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <sys/resource.h>

namespace {

// Starts the built program with no display and no Qt platform set. Qt ends a
// program whose platform it cannot load with abort(): no core file.
void runWithoutADisplay(QProcess& run, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    run.setProcessEnvironment(env);
    run.setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    });
    run.start(QCoreApplication::applicationDirPath() + "/tarvelDemo", arguments);
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // what standard output starts with
        QTest::addColumn<QString>("err"); // what standard error starts with
        const QString usage =
            QStringLiteral("Usage: tarvelDemo [--help | --version | Qt options]\n");
        QTest::newRow("--version")
            << QStringList{"--version"} << 0
            << QStringLiteral("tarvelDemo " TARVEL_EXPECT_VERSION "\n") << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << 2 << ""
                                        << "tarvelDemo: unexpected argument '--verbose'\n" + usage;
        QTest::newRow("a file name") << QStringList{"notes.txt"} << 2 << ""
                                     << "tarvelDemo: unexpected argument 'notes.txt'\n" + usage;
        QTest::newRow("empty argument") << QStringList{""} << 2 << ""
                                        << "tarvelDemo: unexpected argument ''\n" + usage;
        QTest::newRow("a file name after Qt's options")
            << QStringList{"-style", "Fusion", "-reverse", "notes.txt"} << 2 << ""
            << "tarvelDemo: unexpected argument 'notes.txt'\n" + usage;
        QTest::newRow("Qt's option without its value")
            << QStringList{"-reverse", "-platform"} << 2 << ""
            << "tarvelDemo: no value after '-platform'\n" + usage;
        QTest::newRow("a single dash") << QStringList{"-"} << 2 << ""
                                       << "tarvelDemo: unexpected argument '-'\n" + usage;
        QTest::newRow("a double dash") << QStringList{"--"} << 2 << ""
                                       << "tarvelDemo: unexpected argument '--'\n" + usage;
        QTest::newRow("--version and more")
            << QStringList{"--version", "--help"} << 2 << ""
            << "tarvelDemo: unexpected argument '--version'\n" + usage;
        QTest::newRow("--version after Qt's option")
            << QStringList{"-style", "Fusion", "--version"} << 2 << ""
            << "tarvelDemo: unexpected argument '--version'\n" + usage;
    }
    void answersWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess run;
        runWithoutADisplay(run, arguments);
        QVERIFY(run.waitForFinished(30000));
        const QString printed = QString::fromLocal8Bit(run.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == exitCode, qPrintable(errors));
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
        QVERIFY2(err.isEmpty() ? errors.isEmpty() : errors.startsWith(err), qPrintable(errors));
    }

    // Each list ends with a platform Qt does not have: Qt, not the program,
    // stops on it, which shows that Qt's options before it were let through
    // and that -platform itself reached Qt.
    void qtOptionsReachQt_data() {
        QTest::addColumn<QStringList>("arguments");
        const QStringList end{"-platform", "nosuchplatform"};
        QTest::newRow("-platform") << end;
        QTest::newRow("--platform") << QStringList{"--platform", "nosuchplatform"};
        QTest::newRow("-style") << QStringList{"-style", "Fusion"} + end;
        QTest::newRow("-style=") << QStringList{"-style=Fusion"} + end;
        QTest::newRow("-stylesheet") << QStringList{"-stylesheet", "dark.qss"} + end;
        QTest::newRow("-reverse") << QStringList{"-reverse"} + end;
        QTest::newRow("-display") << QStringList{"-display", ":7"} + end;
        QTest::newRow("-geometry") << QStringList{"-geometry", "640x480+10+10"} + end;
        QTest::newRow("-qwindowgeometry") << QStringList{"-qwindowgeometry", "640x480"} + end;
        QTest::newRow("-qwindowtitle") << QStringList{"-qwindowtitle", "notes.txt"} + end;
        QTest::newRow("-platformtheme") << QStringList{"-platformtheme", "gtk3"} + end;
        QTest::newRow("-name and -title") << QStringList{"-name", "demo", "-title", "Demo"} + end;
    }
    void qtOptionsReachQt() {
        QFETCH(QStringList, arguments);
        QProcess run;
        runWithoutADisplay(run, arguments);
        QVERIFY(run.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QVERIFY2(!errors.contains(QStringLiteral("Usage:")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("platform plugin \"nosuchplatform\"")),
                 qPrintable(errors));
        QVERIFY(run.exitStatus() == QProcess::CrashExit || run.exitCode() != 0);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
