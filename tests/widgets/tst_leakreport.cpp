// The leak tracker behind the report at exit: which blocks it sees.
#include "leakreport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <array>
#include <cstdint>
#include <memory>

namespace {
struct alignas(64) Wide {
    std::array<char, 100> bytes;
};

QString listingOf(const leakreport::Outstanding& o) {
    return QString::fromStdString(o.listing);
}
} // namespace

class TestLeakReport : public QObject {
    Q_OBJECT
private slots:
    // Blocks allocated by our own code while tracking is on, until freed;
    // those from before or after are not seen.
    void tracksOwnBlocksFromTheRun() {
        auto before = std::make_unique<std::array<char, 1234>>();
        leakreport::startTracking();
        auto a = std::make_unique<std::array<char, 4321>>();
        auto b = std::make_unique<std::array<char, 4321>>();
        auto wide = std::make_unique<Wide>(); // over-aligned new
        leakreport::stopTracking();
        auto after = std::make_unique<std::array<char, 4321>>();

        QCOMPARE(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
        leakreport::Outstanding o = leakreport::outstanding();
        QCOMPARE(o.blocks, std::size_t(3));
        QCOMPARE(o.bytes, std::size_t(4321 + 4321 + 128));
        // One line per size and call site, with an address for addr2line.
        const QRegularExpression line("^4321 bytes x 1, allocated at tst_leakreport\\+0x[0-9a-f]+$",
                                      QRegularExpression::MultilineOption);
        QCOMPARE(listingOf(o).count(line), 2);
        QVERIFY2(listingOf(o).contains("128 bytes x 1, allocated at tst_leakreport+0x"),
                 qPrintable(listingOf(o)));

        a.reset();
        wide.reset();
        after.reset();
        before.reset();
        o = leakreport::outstanding();
        QCOMPARE(o.blocks, std::size_t(1));
        QVERIFY(listingOf(o).startsWith("4321 bytes x 1, allocated at tst_leakreport+0x"));
        QVERIFY(
            QString::fromStdString(leakreport::reportText(o))
                .startsWith(
                    "The program ends with 1 blocks (4321 bytes) still allocated:\n\n4321 bytes"));
        b.reset();
        QCOMPARE(leakreport::outstanding().blocks, std::size_t(0));
    }

    // Blocks that a library allocates for itself (here Qt) are left out.
    void leavesOutLibraryBlocks() {
        leakreport::startTracking();
        auto timer = std::make_unique<QObject>(); // QObject's private data: allocated inside Qt
        leakreport::stopTracking();
        const leakreport::Outstanding o = leakreport::outstanding();
        QCOMPARE(o.blocks, std::size_t(1)); // the QObject itself, from here
        QVERIFY(listingOf(o).startsWith(
            QStringLiteral("%1 bytes x 1, allocated at tst_leakreport+").arg(sizeof(QObject))));
    }

    // At the very end the helper receives the report; the program waits for
    // it and still ends with exit code 0.
    void reportAtExitReachesTheHelper() {
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + "/leakreport_probe", {});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(out.startsWith("The program ends with 1 blocks (77 bytes) still allocated:\n\n"
                                "77 bytes x 1, allocated at leakreport_probe+0x"),
                 qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestLeakReport)
#include "tst_leakreport.moc"
