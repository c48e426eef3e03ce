// COPY's text format read back: rows as the server writes them (every escape
// it uses, NULL beside an empty value and the text "\N"), escapes only a
// writer other than the server uses, and rows that do not fit their columns.
#include "copytext.h"

#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// A value as the test writes it: std::nullopt for NULL.
using Values = QList<std::optional<QByteArray>>;

// The row split as libpq hands it out: in a heap block with a NUL after it.
bool split(const QByteArray& row, int columns, Values& values) {
    std::vector<char> buffer(row.begin(), row.end());
    buffer.push_back('\0');
    std::vector<quiva_cell> cells(size_t(columns), quiva_cell{"unset", 5});
    if (!copytext::splitRow(buffer.data(), size_t(row.size()), cells.data(), cells.size()))
        return false;
    values.clear();
    for (const quiva_cell& c : cells) {
        if (c.len < 0) {
            values.append(std::nullopt);
            continue;
        }
        // Every value ends with a NUL, as the row store reads it.
        if (c.data[c.len] != '\0') return false;
        values.append(QByteArray(c.data, qsizetype(c.len)));
    }
    return true;
}

} // namespace

class TstCopyText : public QObject {
    Q_OBJECT

private slots:
    void splitsRows_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<Values>("values");
        const auto v = [](const char* s) { return std::optional<QByteArray>(QByteArray(s)); };
        const std::optional<QByteArray> null;
        QTest::newRow("plain") << QByteArray("1\tname 1\t1.37\n") << Values{v("1"), v("name 1"), v("1.37")};
        QTest::newRow("no line break") << QByteArray("1\ta") << Values{v("1"), v("a")};
        QTest::newRow("null, empty, null") << QByteArray("\\N\t\t\\N\n") << Values{null, v(""), null};
        QTest::newRow("the text \\N is no null") << QByteArray("\\\\N\tx\\N\n")
                                                 << Values{v("\\N"), v("xN")};
        QTest::newRow("server's escapes") << QByteArray("a\\tb\\nc\\rd\\\\e\tf\\bg\\fh\\vi\n")
                                          << Values{v("a\tb\nc\rd\\e"), v("f\bg\fh\vi")};
        QTest::newRow("bytea in hex") << QByteArray("\\\\x00ff\t2\n") << Values{v("\\x00ff"), v("2")};
        QTest::newRow("octal and hex") << QByteArray("\\101\\7\\x41\\x4g\\xg\n")
                                       << Values{v("A\aA\x04" "gxg")};
        QTest::newRow("any other byte escaped is itself") << QByteArray("\\.\\q\\\t\n") << Values{v(".q\t")};
        QTest::newRow("UTF-8 untouched") << QByteArray("\xc3\xa9t\xc3\xa9\t\xe2\x82\xac\n")
                                         << Values{v("\xc3\xa9t\xc3\xa9"), v("\xe2\x82\xac")};
        QTest::newRow("\\N and more is an escaped N") << QByteArray("\\Nx\t\n") << Values{v("Nx"), v("")};
        QTest::newRow("one empty value") << QByteArray("\n") << Values{v("")};
        QTest::newRow("empty values only") << QByteArray("\t\t\n") << Values{v(""), v(""), v("")};
        QTest::newRow("a line break in the value") << QByteArray("a\\nb\n") << Values{v("a\nb")};
    }
    void splitsRows() {
        QFETCH(QByteArray, row);
        QFETCH(Values, values);
        Values got;
        QVERIFY(split(row, int(values.size()), got));
        QCOMPARE(got, values);
    }

    // The server's rows always fit their columns: anything else is refused,
    // never read past.
    void refusesRowsThatDoNotFit_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<int>("columns");
        QTest::newRow("fewer values") << QByteArray("1\t2\n") << 3;
        QTest::newRow("more values") << QByteArray("1\t2\t3\n") << 2;
        QTest::newRow("ends in an escape") << QByteArray("1\t2\\") << 2;
        QTest::newRow("ends in an escape before the line break") << QByteArray("ab\\\n") << 1;
        QTest::newRow("a value for no columns") << QByteArray("x\n") << 0;
    }
    void refusesRowsThatDoNotFit() {
        QFETCH(QByteArray, row);
        QFETCH(int, columns);
        Values got;
        QVERIFY(!split(row, columns, got));
    }

    void rowOfNoColumns() {
        Values got;
        QVERIFY(split("\n", 0, got));
        QVERIFY(split("", 0, got));
        QVERIFY(got.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TstCopyText)
#include "tst_copytext.moc"
