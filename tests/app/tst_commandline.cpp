// The built program's command line: --version and --help answer without a
// display (none is set here, nor a Qt platform), and anything else is refused
// with the usage, also without a display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // what standard output starts with
        QTest::addColumn<QString>("err"); // what standard error starts with
        const QString usage = QStringLiteral("Usage: tarvelDemo [--help | --version]\n");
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
        QTest::newRow("Qt's own option") << QStringList{"-platform", "offscreen"} << 2 << ""
                                         << "tarvelDemo: unexpected argument '-platform'\n" + usage;
        QTest::newRow("--version and more") << QStringList{"--version", "--help"} << 2 << ""
                                            << "tarvelDemo: unexpected argument '--help'\n" + usage;
    }
    void answersWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(QCoreApplication::applicationDirPath() + "/tarvelDemo", arguments);
        QVERIFY(run.waitForFinished(30000));
        const QString printed = QString::fromLocal8Bit(run.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == exitCode, qPrintable(errors));
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
        QVERIFY2(err.isEmpty() ? errors.isEmpty() : errors.startsWith(err), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
