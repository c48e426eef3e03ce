// The memory budget's arithmetic, and work on another thread seen from the
// caller: results, errors, and a stop that reaches the work.
#include "longwork.h"
#include "chainsupport.h"
#include "memorybudget.h"

#include <QDir>
#include <QTest>
#include <thread>

using memorybudget::kMiB;
using memorybudget::Machine;

Q_DECLARE_METATYPE(Machine)

class TestLongWork : public QObject {
    Q_OBJECT

private slots:
    void budget_data() {
        QTest::addColumn<Machine>("machine");
        QTest::addColumn<quint64>("configured");
        QTest::addColumn<quint64>("budgetMiB");
        const uint64_t none = UINT64_MAX;
        QTest::newRow("available memory less a tenth")
            << Machine{24000 * kMiB, 10000 * kMiB, none, none} << quint64(0) << quint64(9000);
        QTest::newRow("small room keeps 64 MiB headroom")
            << Machine{1000 * kMiB, 200 * kMiB, none, none} << quint64(0) << quint64(136);
        QTest::newRow("a cgroup limit below the free memory")
            << Machine{24000 * kMiB, 10000 * kMiB, 1000 * kMiB, none} << quint64(0)
            << quint64(900);
        QTest::newRow("address space left under RLIMIT_AS")
            << Machine{24000 * kMiB, 10000 * kMiB, none, 2000 * kMiB} << quint64(0)
            << quint64(1800);
        QTest::newRow("the settings lower it") << Machine{24000 * kMiB, 10000 * kMiB, none, none}
                                               << quint64(4 * kMiB) << quint64(4);
        QTest::newRow("the settings never raise it")
            << Machine{24000 * kMiB, 500 * kMiB, none, none} << quint64(100000 * kMiB)
            << quint64(436);
        QTest::newRow("no room at all") << Machine{24000 * kMiB, 30 * kMiB, none, none}
                                        << quint64(0) << quint64(0);
    }
    void budget() {
        QFETCH(Machine, machine);
        QFETCH(quint64, configured);
        QFETCH(quint64, budgetMiB);
        QCOMPARE(memorybudget::budgetFor(machine, configured) / kMiB, budgetMiB);
    }

    void machineIsRead() {
        const Machine m = memorybudget::readMachine();
        QVERIFY(m.memTotal > 0);
        QVERIFY(m.memAvailable > 0 && m.memAvailable <= m.memTotal);
        QVERIFY(memorybudget::forNextLoad() > 0);
    }

    // With a waiter, the work runs on another thread; the stop reaches it.
    void workOnAnotherThread() {
        const auto caller = std::this_thread::get_id();
        LongWork::setWaiter([](LongWork& work) {
            while (!work.finished()) {
                work.requestStop();
                std::this_thread::yield();
            }
        });
        LongWork work(QStringLiteral("loop"));
        std::atomic<bool> stopped{false};
        work.setStop([&] { stopped = true; });
        const int result = work.run([&] {
            if (std::this_thread::get_id() == caller) throw std::logic_error("on the caller");
            while (!work.stopRequested()) std::this_thread::yield();
            return 7;
        });
        QCOMPARE(result, 7);
        QVERIFY(stopped.load());

        LongWork failing(QStringLiteral("failing"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, failing.run([]() -> int {
            throw EDatabaseError(QStringLiteral("from the work"));
        }));
        LongWork::setWaiter({});
    }

    // A work started from the waiter while another runs (the event loop
    // goes on meanwhile) gets a worker of its own rather than waiting behind
    // it; work started within work runs where it is; workers are kept for
    // the next work.
    void worksNeverQueueBehindEachOther() {
        std::atomic<bool> innerDone{false};
        std::thread::id outerThread, innerThread, nestedThread, nextThread;
        LongWork* outer = nullptr;
        LongWork::setWaiter([&](LongWork& work) {
            if (&work == outer && !innerDone) {
                LongWork inner(QStringLiteral("inner"));
                inner.run([&] {
                    innerThread = std::this_thread::get_id();
                    LongWork nested(QStringLiteral("nested"));
                    nested.run([&] { nestedThread = std::this_thread::get_id(); });
                });
                innerDone = true;
            }
            while (!work.finished()) std::this_thread::yield();
        });
        LongWork first(QStringLiteral("outer"));
        outer = &first;
        first.run([&] {
            outerThread = std::this_thread::get_id();
            while (!innerDone) std::this_thread::yield();
        });
        QVERIFY(innerThread != outerThread);
        QCOMPARE(nestedThread, innerThread);
        LongWork next(QStringLiteral("next"));
        next.run([&] { nextThread = std::this_thread::get_id(); });
        QVERIFY(nextThread == outerThread || nextThread == innerThread);
        QVERIFY(nextThread != std::this_thread::get_id());
        LongWork::setWaiter({});
    }

    // Many works in a row, some started from the waiter while another
    // waits: the threads kept are as many as ever ran at once, no more.
    void keptThreadsStayBounded() {
        const auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        int depth = 0;
        LongWork::setWaiter([&](LongWork& work) {
            if (depth < 2) {
                ++depth;
                LongWork inner(QStringLiteral("inner"));
                inner.run([] {});
                --depth;
            }
            while (!work.finished()) std::this_thread::yield();
        });
        const auto round = [] {
            LongWork work(QStringLiteral("outer"));
            work.run([] {});
        };
        round(); // the pool as large as three works at once
        const qsizetype before = threads();
        for (int i = 0; i < 200; ++i) round();
        QCOMPARE(threads(), before);
        LongWork::setWaiter({});
    }

    // A waiter that gives up (the program ends) stops the work and the
    // caller sees a silent abort.
    void abandonedWorkIsStoppedAndAborts() {
        LongWork::setWaiter([](LongWork&) {});
        LongWork work(QStringLiteral("endless"));
        QVERIFY_THROWS_EXCEPTION(EAbort, work.run([&] {
            while (!work.stopRequested()) std::this_thread::yield();
            throw EDatabaseError(QStringLiteral("stopped"));
        }));
        LongWork::setWaiter({});
    }

    // Each stop request runs the stop function again (another cancel
    // request); the drop is offered only for work that can be dropped and
    // was asked to stop, runs once, and is what ends work that heeds no stop.
    void everyStopRequestCountsAndTheDropRunsOnce() {
        LongWork work(QStringLiteral("stubborn"));
        int stops = 0, drops = 0;
        work.setStop([&] { ++stops; });
        QVERIFY(!work.dropOffered());
        work.requestStop();
        work.requestStop();
        QCOMPARE(stops, 2);
        QVERIFY(!work.dropOffered()); // no drop function
        work.setDrop([&] { ++drops; });
        work.drop();
        work.drop();
        QCOMPARE(drops, 1);
        QVERIFY(work.dropped());
        QVERIFY(!work.dropOffered());
    }

    // A waiter that gives up (the program ends) drops the work as well, so
    // that work waiting on a server that takes no stop ends all the same.
    void abandonedWorkIsDropped() {
        LongWork::setWaiter([](LongWork&) {});
        LongWork work(QStringLiteral("deaf"));
        std::atomic<bool> dropped{false};
        work.setStop([] {});
        work.setDrop([&] { dropped = true; });
        QVERIFY_THROWS_EXCEPTION(EAbort, work.run([&] {
            while (!dropped) std::this_thread::yield();
            throw EDatabaseError(QStringLiteral("connection lost"), QStringLiteral("08006"));
        }));
        LongWork::setWaiter({});
    }

    // The program's own stops of a load are errors of their own kind, with
    // no SQLSTATE a report could take for the server's.
    void ownStopsAreNotServerConditions_data() {
        QTest::addColumn<bool>("userStops");
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("message");
        QTest::newRow("Cancel") << true << int(EStopped::Cause::User)
                                << "Loading canceled by the user";
        QTest::newRow("memory budget") << false << int(EStopped::Cause::MemoryBudget)
                                       << "The result does not fit in memory: ";
    }
    void ownStopsAreNotServerConditions() {
        QFETCH(bool, userStops);
        QFETCH(int, cause);
        QFETCH(QString, message);
        LongWork::setWaiter([userStops](LongWork& work) {
            while (!work.finished()) {
                if (userStops && work.rows.load() > 0) work.requestStop();
                std::this_thread::yield();
            }
        });
        memorybudget::setConfiguredLimit(userStops ? 0 : kMiB);
        GeneratedChain chain({{"t", ColumnKind::Text}},
                             {[](int, std::string& out) { out.assign(4096, 'x'); }}, 100000);
        try {
            chain.ds.Open();
            QFAIL("the load ran to its end");
        } catch (const EStopped& e) {
            QCOMPARE(int(e.cause()), cause);
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
            QVERIFY(e.sqlState().isEmpty());
        }
        QVERIFY(!chain.ds.Active());
        memorybudget::setConfiguredLimit(0);
        LongWork::setWaiter({});
    }
};

QTEST_APPLESS_MAIN(TestLongWork)
#include "tst_longwork.moc"
