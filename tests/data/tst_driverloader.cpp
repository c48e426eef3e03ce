// Where the driver module is loaded from: next to the executable (the build
// tree), else the installed program's driver folder beside bin/. Each case
// lays out a folder as it would be, copies this test's own executable into
// its bin/ and runs it there with --load, which loads the module and prints
// the path it came from (or the error).
#include "driverloader.h"
#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

QString builtModule() {
    return QCoreApplication::applicationDirPath() + "/libmorlin.so";
}

bool copy(const QString& from, const QString& to) {
    return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to);
}

} // namespace

class TestDriverLoader : public QObject {
    Q_OBJECT
private slots:
    void modulePlaces_data() {
        QTest::addColumn<QStringList>("modules"); // where real modules lie, below the folder
        QTest::addColumn<QStringList>("broken");  // where files that are no module lie
        QTest::addColumn<QString>("expected");    // what the run prints, "@" for the folder
        const QString installed =
            QStringLiteral("bin/" TARVEL_DRIVERDIR_FROM_BINDIR "/libmorlin.so");
        const QString installedClean = QDir::cleanPath(installed);
        QTest::newRow("installed: the program's driver folder")
            << QStringList{installedClean} << QStringList{} << "@/" + installedClean;
        QTest::newRow("build tree: next to the executable comes first")
            << QStringList{"bin/libmorlin.so", installedClean} << QStringList{}
            << "@/bin/libmorlin.so";
        QTest::newRow("a broken file next to the executable: the installed one loads")
            << QStringList{installedClean} << QStringList{"bin/libmorlin.so"}
            << "@/" + installedClean;
        QTest::newRow("only a broken file: its reason is reported")
            << QStringList{} << QStringList{installedClean}
            << "Unable to load driver library morlin.dll (libmorlin.so): @/" + installedClean;
        QTest::newRow("none at all: the system's loader's reason")
            << QStringList{} << QStringList{}
            << "Unable to load driver library morlin.dll (libmorlin.so): libmorlin.so: cannot open";
    }
    void modulePlaces() {
        QFETCH(QStringList, modules);
        QFETCH(QStringList, broken);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath("bin/tst_driverloader");
        QVERIFY(copy(QCoreApplication::applicationFilePath(), program));
        for (const QString& m : modules)
            QVERIFY(copy(builtModule(), dir.filePath(m)));
        for (const QString& b : broken) {
            QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(b)).path()));
            QFile file(dir.filePath(b));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a module\n");
        }

        QProcess run;
        run.start(program, {"--load"});
        QVERIFY(run.waitForFinished(30000));
        const QString printed = QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit,
                 qPrintable(QString::fromLocal8Bit(run.readAllStandardError())));
        const QString wanted = QString(expected).replace('@', QDir(dir.path()).canonicalPath());
        QVERIFY2(printed.startsWith(wanted), qPrintable(printed + "\nexpected: " + wanted));
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--load") == 0) {
        try {
            std::printf("%s\n", qPrintable(DriverModule::load("morlin.dll")->path()));
        } catch (const Exception& e) {
            std::printf("%s\n", qPrintable(e.message()));
        }
        return 0;
    }
    TestDriverLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_driverloader.moc"
