// The key index against a brute-force set: random inserts, erases of rows
// that are there and rows that are not, and lookups of every key, through
// growth and with hashes that make long runs and runs that wrap around the
// table's end (where an erase must pull the run back across the wrap).
#include "keyindex.h"

#include <QTest>

#include <map>
#include <random>

namespace {

enum HashKind { Spread, FourValues, OneValue, AtTheEnd };

// Rows are numbers; row r's key is keys[r]. Rows 0..keyCount-1 are probes
// with every key; the rows from keyCount on are the ones that go in.
struct Model {
    HashKind kind;
    std::vector<int> keys;

    size_t hash(uint32_t row) const {
        const int key = keys[row];
        switch (kind) {
        case Spread:
            return size_t(key) * 0x9e3779b97f4a7c15ull;
        case FourValues:
            return size_t(key % 4);
        case OneValue:
            return 7;
        case AtTheEnd:
            return SIZE_MAX - size_t(key % 3); // the last slots, whatever the size
        }
        return 0;
    }
};

} // namespace

Q_DECLARE_METATYPE(HashKind)

class TestKeyIndex : public QObject {
    Q_OBJECT
private slots:
    void agreesWithABruteForceSet_data() {
        QTest::addColumn<HashKind>("kind");
        QTest::addColumn<int>("keyCount");
        QTest::newRow("spread hashes, growing to thousands") << Spread << 3000;
        QTest::newRow("four hash values: long runs") << FourValues << 200;
        QTest::newRow("one hash value: one run") << OneValue << 60;
        QTest::newRow("hashes at the table's end: runs wrap around") << AtTheEnd << 120;
    }
    void agreesWithABruteForceSet() {
        QFETCH(HashKind, kind);
        QFETCH(int, keyCount);
        Model model{kind, {}};
        for (int k = 0; k < keyCount; ++k)
            model.keys.push_back(k);
        KeyIndex index([&](uint32_t row) { return model.hash(row); },
                       [&](uint32_t a, uint32_t b) { return model.keys[a] == model.keys[b]; });
        index.reset(0);
        std::map<int, uint32_t> expected; // key -> the row holding it
        std::mt19937 random(20240611u);
        const auto check = [&](const char* step) {
            QCOMPARE(index.size(), expected.size());
            for (int key = 0; key < keyCount; ++key) {
                const auto it = expected.find(key);
                const uint32_t want = it == expected.end() ? KeyIndex::kEmpty : it->second;
                if (index.find(uint32_t(key)) != want)
                    QFAIL(qPrintable(QStringLiteral("%1: key %2").arg(step).arg(key)));
            }
        };
        const int steps = keyCount * 6;
        for (int step = 0; step < steps; ++step) {
            // Mostly inserts in the first half, mostly erases in the second.
            const bool filling = step < steps / 2;
            const int key = int(random() % uint32_t(keyCount));
            const auto it = expected.find(key);
            if (it == expected.end() && (filling ? random() % 4 != 0 : random() % 4 == 0)) {
                const auto row = uint32_t(model.keys.size());
                model.keys.push_back(key);
                index.insert(row);
                expected[key] = row;
            } else if (it != expected.end() && (filling ? random() % 3 == 0 : true)) {
                index.erase(it->second);
                expected.erase(it);
            } else {
                // A row that was never in: nothing changes.
                const auto row = uint32_t(model.keys.size());
                model.keys.push_back(key);
                index.erase(row);
            }
            if (step % 97 == 0 || step == steps - 1) {
                check("random steps");
                if (QTest::currentTestFailed()) return;
            }
        }
        // Emptied row by row, every erase leaves the rest findable.
        while (!expected.empty()) {
            const auto it = std::next(expected.begin(), long(random() % expected.size()));
            index.erase(it->second);
            expected.erase(it);
            check("emptying");
            if (QTest::currentTestFailed()) return;
        }
    }

    // At most half full: the table doubles before the insert that would
    // pass half; reset() sizes it for the rows to come, 16 slots at least.
    void staysAtMostHalfFull() {
        std::vector<int> keys;
        KeyIndex index([&](uint32_t row) { return size_t(keys[row]); },
                       [&](uint32_t a, uint32_t b) { return keys[a] == keys[b]; });
        QVERIFY(!index.built());
        QCOMPARE(index.find(0), KeyIndex::kEmpty);
        KeyIndex forNine = index;
        forNine.reset(9);
        QCOMPARE(forNine.memoryUsed(), 32 * sizeof(uint32_t));
        index.reset(0);
        QVERIFY(index.built());
        QCOMPARE(index.memoryUsed(), 16 * sizeof(uint32_t));
        for (uint32_t row = 0; row < 1000; ++row) {
            keys.push_back(int(row));
            index.insert(row);
            QVERIFY(index.memoryUsed() / sizeof(uint32_t) >= 2 * index.size());
        }
        QCOMPARE(index.memoryUsed(), 2048 * sizeof(uint32_t));
        index.clear();
        QVERIFY(!index.built());
        QCOMPARE(index.size(), size_t(0));
        QCOMPARE(index.find(5), KeyIndex::kEmpty);
    }
};

QTEST_APPLESS_MAIN(TestKeyIndex)
#include "tst_keyindex.moc"
