// The data-aware memo over in-memory result sets with real key and mouse
// events: what it shows of memo, wide-memo and BLOB values, following the
// current row, typing and writing back, and its capacity.
#include "datasource.h"
#include "chainsupport.h"
#include "tdbgrid.h"
#include "tdbmemo.h"
#include "testapp.h"

#include <QAccessible>
#include <QLineEdit>

// The macro specializes a Qt template, so it has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(TDataSetState)

namespace {

// id int (the key of a table), notes long text, data bytea.
std::unique_ptr<Chain> docs(std::vector<FakeRow> rows, bool utf8 = true) {
    // Each row must give its values in this column order. The index entry names id as the key,
    // which the duplicate check in keyViolationThroughTheViewer depends on.
    auto chain =
        std::make_unique<Chain>(std::vector<FakeColumn>{{"id", ColumnKind::Int32, false},
                                                        {"notes", ColumnKind::LongText},
                                                        {"data", ColumnKind::Bytes}},
                                std::move(rows), " select * from \"docs\"", true,
                                std::vector<IndexInfo>{{"docs_pkey", {"id"}, true, true}}, false);
    // Set before Open, because the type of notes depends on it: ftWideMemo when true, ftMemo when
    // false. The data column is ftBlob either way.
    chain->source.utf8 = utf8;
    chain->ds.Open();
    return chain;
}

// std::nullopt stands for SQL NULL, which is different from an empty QByteArray held in the
// optional.
FakeRow doc(const char* id, std::optional<QByteArray> notes, std::optional<QByteArray> data) {
    return FakeRow{QByteArray(id), std::move(notes), std::move(data)};
}

std::unique_ptr<Chain> threeDocs() {
    // The middle row is null in both columns, so stepping through the rows takes a viewer from a
    // value to nothing and back to a value.
    return docs({doc("1", "first\nnote", "blob one"), doc("2", std::nullopt, std::nullopt),
                 doc("3", "third", "blob three")});
}

// One window with a grid, a memo and a plain line edit to move the focus to. The window owns the
// three controls as their parent. Members are destroyed in reverse order: the data source first,
// then the chain, and the window with its controls last.
struct Fixture {
    QWidget window;
    TDBGrid* grid = new TDBGrid(&window);
    TDBMemo* memo = new TDBMemo(&window);
    QLineEdit* other = new QLineEdit(&window);
    std::unique_ptr<Chain> chain;
    TDataSource source{QStringLiteral("DataSource1")};

    explicit Fixture(std::unique_ptr<Chain> c, const QString& field = QStringLiteral("notes"))
        : chain(std::move(c)) {
        // Named before binding, because the message for an unknown field begins with this name.
        memo->setObjectName(QStringLiteral("DBMemo1"));
        grid->setGeometry(0, 0, 300, 200);
        memo->setGeometry(310, 0, 200, 200);
        other->setGeometry(0, 210, 100, 24);
        window.resize(520, 240);
        // The chain arrives already open from docs(), so the memo shows the first row as soon as
        // its field name is set, before the window appears.
        source.setDataSet(&chain->ds);
        grid->setDataSource(&source);
        memo->setDataSource(&source);
        memo->setDataField(field);
        window.show();
        // A failed QVERIFY would only return from the constructor and let the test run on with an
        // inactive window; qFatal ends the program.
        if (!QTest::qWaitForWindowActive(&window)) qFatal("window not shown");
    }
    TClientDataSet& ds() { return chain->ds; }
    QString text() const { return memo->toPlainText(); }
    // Types at the end of the text, as a user clicking into the box would.
    void typeAtEnd(const QString& s) {
        // The click gives the memo the focus, so that a later click elsewhere is a focus loss that
        // writes the text back. It also places the cursor near the start, which is why Ctrl+End
        // follows.
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(memo, s);
    }
};

// Another control on the same data source whose handler fails as the row
// goes into edit mode.
class FailingOnEdit : public TDataLink {
protected:
    void stateChanged() override {
        // Only the change to dsEdit fails; other state changes pass, so opening and browsing work
        // as usual with this link attached.
        if (DataSet()->State() == dsEdit) throw EDatabaseError(QStringLiteral("edit refused"));
    }
};

} // namespace

// Each test builds its own fixture, so no rows or edit state carry over between tests. Text moves
// in two directions: from the field into the memo when the row or the value changes, and from the
// memo into the field when the focus leaves or just before the row is stored. Where a function has
// a partner ending in _data, Qt Test runs it once for each row added there.
class TestDBMemo : public QObject {
    Q_OBJECT
private slots:
    void shows_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("value"); // a null QByteArray: SQL NULL
        QTest::addColumn<QString>("shown");
        QTest::newRow("null BLOB") << "data" << true << QByteArray() << QString();
        QTest::newRow("BLOB bytes as UTF-8")
            << "data" << true << QByteArray("caf\xc3\xa9") << QStringLiteral("café");
        QTest::newRow("BLOB ends at its first zero byte")
            << "data" << true << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
        QTest::newRow("BLOB starting with a zero byte")
            << "data" << true << QByteArray("\0ab", 3) << QString();
        // Each of ff and fe becomes one replacement character, and so does c3, a lead byte with
        // nothing after it; the valid "a" and "z" stay.
        QTest::newRow("invalid UTF-8 replaced") << "data" << true << QByteArray("a\xff\xfez\xc3")
                                                << QStringLiteral("a\uFFFD\uFFFDz\uFFFD");
        QTest::newRow("lone CR and LF become line breaks")
            << "data" << true << QByteArray("a\rb\nc\r\nd\n\re")
            << QStringLiteral("a\nb\nc\nd\n\ne");
        QTest::newRow("wide memo")
            << "notes" << true << QByteArray("한글\r\n텍스트") << QStringLiteral("한글\n텍스트");
        QTest::newRow("memo bytes as UTF-8")
            << "notes" << false << QByteArray("caf\xc3\xa9\rx") << QStringLiteral("café\nx");
        QTest::newRow("null memo") << "notes" << false << QByteArray() << QString();
        // The value is not used here: the expected "7" is the id that shows() gives its only row.
        QTest::newRow("a field of another type") << "id" << true << QByteArray() << "7";
    }

    void shows() {
        QFETCH(QString, field);
        QFETCH(bool, utf8);
        QFETCH(QByteArray, value);
        QFETCH(QString, shown);
        std::optional<QByteArray> v;
        // Only a null QByteArray becomes SQL NULL; an empty but non-null one would be stored as an
        // empty value.
        if (!value.isNull()) v = value;
        // The value goes into the column under test and the other column stays null, so text taken
        // from the wrong column would not match.
        Fixture f(docs({doc("7", field == "notes" ? v : std::nullopt,
                            field == "data" ? v : std::nullopt)},
                       utf8),
                  field);
        // Checks first that the row really tests the type its name promises; utf8 makes a
        // difference only for notes.
        QCOMPARE(f.ds().FieldByName(field)->DataType(), field == "data" ? ftBlob
                                                        : field == "id" ? ftInteger
                                                        : utf8          ? ftWideMemo
                                                                        : ftMemo);
        QCOMPARE(f.text(), shown);
    }

    // The value of the current row, reloaded on every row change and every
    // change of the value; no field, or a closed result set: nothing.
    void followsRowsAndValues() {
        Fixture f(threeDocs());
        QCOMPARE(f.text(), QStringLiteral("first\nnote"));
        // One move goes through the result set and the next through the grid, and the memo has to
        // follow both.
        f.ds().Next();
        QCOMPARE(f.text(), QString());
        QTest::keyClick(f.grid, Qt::Key_Down);
        QCOMPARE(f.text(), QStringLiteral("third"));
        f.ds().Edit();
        // Assigning to the field changes the memo at once, before the row is stored, and Cancel
        // brings the old value back the same way.
        f.ds().FieldByName("notes")->setAsString("changed");
        QCOMPARE(f.text(), QStringLiteral("changed"));
        f.ds().Cancel();
        QCOMPARE(f.text(), QStringLiteral("third"));

        f.memo->setDataField("data");
        QCOMPARE(f.text(), QStringLiteral("blob three"));
        f.memo->setDataField(QString());
        QCOMPARE(f.text(), QString());
        f.memo->setDataField("NOTES"); // names compare without regard to case
        QCOMPARE(f.text(), QStringLiteral("third"));
        f.ds().Close();
        QCOMPARE(f.text(), QString());
        QCOMPARE(f.memo->Field(), nullptr);
        // The field name outlives the closing, so the memo finds its field again without another
        // setDataField. The third row was current before; the reopened set starts at the first.
        f.chain->reopen();
        QCOMPARE(f.text(), QStringLiteral("first\nnote"));
    }

    // A name the open result set does not have: "Field '%s' not found" with
    // the viewer's name, and the viewer stays empty.
    void unknownFieldName() {
        Fixture f(threeDocs());
        // Runs the action and returns the error's message, or an empty string if there was none.
        // Exceptions of other types pass through.
        auto message = [](auto&& action) {
            try {
                action();
            } catch (const EDatabaseError& e) {
                return e.message();
            }
            return QString();
        };
        QCOMPARE(message([&] { f.memo->setDataField("nope"); }),
                 QStringLiteral("DBMemo1: Field 'nope' not found"));
        // The failed name is kept rather than rolled back to "notes", so DataField and the empty
        // box agree.
        QCOMPARE(f.memo->DataField(), QStringLiteral("nope"));
        QCOMPARE(f.text(), QString());

        // Binding to another result set looks the name up there.
        f.memo->setDataSource(nullptr);
        // With no data source there is nothing to search, so this call succeeds and the error
        // comes only when the second source is bound.
        f.memo->setDataField("data");
        auto other = std::make_unique<Chain>(std::vector<FakeColumn>{{"a", ColumnKind::Int32}},
                                             std::vector<FakeRow>{row({"1"})});
        TDataSource second;
        second.setDataSet(&other->ds);
        QCOMPARE(message([&] { f.memo->setDataSource(&second); }),
                 QStringLiteral("DBMemo1: Field 'data' not found"));
        // As with the name, the new binding stays in place although the lookup failed.
        QCOMPARE(f.memo->DataSource(), &second);
        QCOMPARE(f.text(), QString());
        // Closed: nothing to look up, no error.
        other->ds.Close();
        f.memo->setDataField("b");
        // The reopened set has only column a, so "b" is missing again, yet no error reaches the
        // caller of reopen().
        QCOMPARE(message([&] { other->reopen(); }), QString());
    }

    // Typing puts the row into edit mode; Esc brings the value back; the
    // text goes into the field when the focus leaves, or before the row is
    // stored, as UTF-8 bytes for a BLOB.
    void typingAndWritingBack() {
        Fixture f(threeDocs(), "data");
        f.typeAtEnd(QStringLiteral("!"));
        QCOMPARE(f.ds().State(), dsEdit);
        QCOMPARE(f.text(), QStringLiteral("blob one!"));
        // The typed "!" is so far only in the memo; the field keeps its old bytes until the focus
        // leaves or the row is stored.
        QCOMPARE(f.ds().FieldByName("data")->AsBytes(), QByteArray("blob one"));
        QTest::keyClick(f.memo, Qt::Key_Escape);
        QCOMPARE(f.text(), QStringLiteral("blob one"));
        // Esc restores the text but does not cancel the edit of the row.
        QCOMPARE(f.ds().State(), dsEdit);

        QTest::keyClick(f.memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(f.memo, Qt::Key_Space);
        // The text is passed along with the key, as é is outside ASCII; it reaches the field as
        // the two bytes c3 a9.
        QTest::sendKeyEvent(QTest::Click, f.memo, Qt::Key_Eacute, QStringLiteral("é"), {});
        QTest::keyClick(f.memo, Qt::Key_Return);
        QTest::keyClicks(f.memo, QStringLiteral("x"));
        QTest::mouseClick(f.other, Qt::LeftButton);
        QCOMPARE(f.ds().FieldByName("data")->AsBytes(), QByteArray("blob one \xc3\xa9\nx"));
        // Losing the focus fills the field but does not store the row, so no change is counted
        // yet.
        QCOMPARE(f.ds().State(), dsEdit);
        QCOMPARE(f.ds().ChangeCount(), 0);

        // Before the row is stored (the grid moving on), the typed text goes in.
        f.typeAtEnd(QStringLiteral("yz"));
        // The focus is still in the memo here, so the text can get into the field only through the
        // step before storing. Both rounds of typing went into one row and count as one change.
        f.ds().Next();
        QCOMPARE(f.ds().ChangeCount(), 1);
        f.ds().Prior();
        QCOMPARE(f.ds().FieldByName("data")->AsBytes(), QByteArray("blob one \xc3\xa9\nxyz"));
        QCOMPARE(f.text(), QStringLiteral("blob one é\nxyz"));

        // Undo, cut and paste are typing too.
        f.memo->setDataField("notes");
        QTest::mouseClick(f.memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        // The cut leaves the box empty and puts "first\nnote" on the clipboard; pasting it twice
        // gives the doubled text expected below.
        QTest::keyClick(f.memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(f.memo, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(f.ds().State(), dsEdit);
        QCOMPARE(f.text(), QString());
        QTest::keyClick(f.memo, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(f.memo, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(f.other, Qt::LeftButton);
        QCOMPARE(f.ds().FieldByName("notes")->AsString(), QStringLiteral("first\nnotefirst\nnote"));
    }

    void typingIgnored_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("read-only result set") << "readOnlySet";
        QTest::newRow("read-only field") << "readOnlyField";
        QTest::newRow("read-only viewer") << "readOnlyViewer";
        QTest::newRow("no field name") << "noField";
        QTest::newRow("closed result set") << "closed";
    }

    void typingIgnored() {
        QFETCH(QString, situation);
        Fixture f(threeDocs());
        // Without a field or an open result set the box is empty from the start; in the other
        // situations it shows the note of the first row.
        const QString before = situation == "noField" || situation == "closed"
                                   ? QString()
                                   : QStringLiteral("first\nnote");
        if (situation == "readOnlySet") f.ds().setReadOnly(true);
        if (situation == "readOnlyField") f.ds().FieldByName("notes")->setReadOnly(true);
        if (situation == "readOnlyViewer") f.memo->setReadOnly(true);
        if (situation == "noField") f.memo->setDataField(QString());
        if (situation == "closed") f.ds().Close();
        f.typeAtEnd(QStringLiteral("abc"));
        QTest::keyClick(f.memo, Qt::Key_Return);
        QTest::keyClick(f.memo, Qt::Key_Backspace);
        QTest::keyClick(f.memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.text(), before);
        // Ignored input must not even start an edit, so an open set is still browsing.
        QCOMPARE(f.ds().State(), situation == "closed" ? dsInactive : dsBrowse);
        // Losing the focus must not write anything back either. A closed set is left out of the
        // check because it has no current value to read.
        QTest::mouseClick(f.other, Qt::LeftButton);
        if (situation != "closed")
            QCOMPARE(f.ds().FieldByName("notes")->AsString(), QStringLiteral("first\nnote"));
    }

    // An error while the viewer puts the row into edit mode is reported once,
    // and the input that asked for it changes nothing.
    void errorEnteringEditMode_data() {
        // The inputs reach the memo by different routes: a key event, an input method event, and
        // insertPlainText, which changes the text without any input event.
        QTest::addColumn<QString>("input");
        QTest::newRow("typed key") << "key";
        QTest::newRow("input method") << "inputMethod";
        QTest::newRow("paste from the context menu") << "paste";
    }
    void errorEnteringEditMode() {
        QFETCH(QString, input);
        // Created before the failing input, so that it is there when the message box appears.
        MessageBoxWatcher boxes;
        Fixture f(threeDocs());
        FailingOnEdit failing;
        // Sharing the fixture's source means that this link is told about the edit the memo
        // starts, and its exception comes out of that attempt.
        failing.setDataSource(&f.source);
        QTest::mouseClick(f.memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        if (input == "key") {
            QTest::keyClick(f.memo, Qt::Key_X);
        } else if (input == "inputMethod") {
            QInputMethodEvent event;
            event.setCommitString(QStringLiteral("x"));
            QCoreApplication::sendEvent(f.memo, &event);
        } else {
            f.memo->insertPlainText(QStringLiteral("x"));
        }
        // QTRY_COMPARE keeps the event loop running while it waits, since the box and the restored
        // text may come only after the input call has returned.
        QTRY_COMPARE(boxes.boxes().size(), 1);
        // The box shows the exception's text with a full stop added.
        QCOMPARE(boxes.boxes()[0].text, QStringLiteral("edit refused."));
        QTRY_COMPARE(f.text(), QStringLiteral("first\nnote"));
        QCOMPARE(f.ds().FieldByName("notes")->AsString(), QStringLiteral("first\nnote"));
    }

    // Storing the row checks the keys: a duplicate is reported and the row
    // stays in editing, with the viewer's text in it.
    void keyViolationThroughTheViewer() {
        MessageBoxWatcher boxes;
        Fixture f(threeDocs(), "id");
        QTest::mouseClick(f.memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        // Selecting everything makes the "3" replace the "1"; typed beside it, it would give 13 or
        // 31, which no other row has.
        QTest::keyClick(f.memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.memo, QStringLiteral("3"));
        // The in-place editor belongs to the same row, so this click writes 3 into the field
        // without storing the row.
        QTest::mouseClick(f.grid->InplaceEditor(), Qt::LeftButton);
        QCOMPARE(f.ds().FieldByName("id")->AsInteger(), 3);
        // Moving down stores the row first. The third row already has id 3, so storing fails and
        // the grid stays on row 0 in edit mode.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Key violation."));
        QCOMPARE(f.ds().State(), dsEdit);
        QCOMPARE(f.ds().currentIndex(), 0);
        QCOMPARE(f.text(), QStringLiteral("3"));

        // Text that is no value of the field: reported, the focus comes back.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QTest::mouseClick(f.memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClicks(f.memo, QStringLiteral("x"));
        QTest::mouseClick(f.other, Qt::LeftButton);
        QTRY_COMPARE(boxes.boxes().size(), 2);
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QCOMPARE(QApplication::focusWidget(), f.memo);
        // The x may land before or after the 3, depending on where the click put the cursor, so
        // only its presence is checked.
        QVERIFY(f.text().contains('x'));
    }

    // A screen reader reads the text with LF line breaks, as the box shows
    // it and writes it back: breaks inside a paragraph (U+2028) and between
    // paragraphs alike.
    void accessibleTextHasLineFeeds_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("read");
        QTest::newRow("LF") << QByteArray("first\nsecond\n") << QStringLiteral("first\nsecond\n");
        QTest::newRow("CR LF and lone CR") << QByteArray("a\r\nb\rc") << QStringLiteral("a\nb\nc");
        // Three such lines with their two breaks make 4502 characters, and they must read back
        // exactly like the short values.
        const QByteArray line(1500, 'x');
        QTest::newRow("breaks between paragraphs")
            << line + "\n" + line + "\n" + line
            << QString::fromLatin1(line + "\n" + line + "\n" + line);
    }
    void accessibleTextHasLineFeeds() {
        QFETCH(QByteArray, value);
        QFETCH(QString, read);
        Fixture f(docs({doc("1", value, std::nullopt)}));
        QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(f.memo);
        QVERIFY(memo);
        QAccessibleTextInterface* text = memo->textInterface();
        QVERIFY(text);
        // Each break must count as one character, or offsets would drift from the text:
        // "first\nsecond\n" is 5 + 1 + 6 + 1 = 13.
        QCOMPARE(text->characterCount(), read.size());
        QCOMPARE(text->text(0, text->characterCount()), read);
        QCOMPARE(memo->text(QAccessible::Value), read);
        // Every row has at least one break, so the index is never -1. For "first\nsecond\n" it is
        // 5, and the range from 5 to 6 must give just the LF.
        const qsizetype firstBreak = read.indexOf(u'\n');
        QCOMPARE(text->text(int(firstBreak), int(firstBreak) + 1), QStringLiteral("\n"));
        QVERIFY(memo->state().multiLine);
    }

    void capacity_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<bool>("breakAnywhere"); // words too long to break at blanks
        // Eighty bytes with the LF. The division below rounds down, so the repeated text never
        // exceeds the capacity, while one more line always does. The lines are short, so only the
        // total size decides.
        const QByteArray line = QByteArray(79, 'a') + '\n';
        QTest::newRow("text at the capacity")
            << line.repeated(TDBMemo::MaxTextBytes / line.size()) << true << false;
        QTest::newRow("text beyond the capacity")
            << line.repeated(TDBMemo::MaxTextBytes / line.size() + 1) << false << false;
        // A single run without blanks, one character below the next row's, which is refused for
        // its line length.
        QTest::newRow("longest line") << QByteArray(TDBMemo::MaxLineLength, 'b') << true << true;
        QTest::newRow("line too long")
            << QByteArray(TDBMemo::MaxLineLength + 1, 'b') << false << false;
        // The value is six bytes over the capacity (5 + 1 + MaxTextBytes), but only the five
        // before the zero byte count.
        QTest::newRow("beyond only after a zero byte")
            << QByteArray("short") + '\0' + QByteArray(TDBMemo::MaxTextBytes, 'c') << true << false;
    }

    // Beyond the capacity: a message instead of the value; typing is
    // ignored; Enter and a double-click load the value again.
    void capacity() {
        QFETCH(QByteArray, value);
        QFETCH(bool, fits);
        QFETCH(bool, breakAnywhere);
        Fixture f(docs({doc("1", std::nullopt, value), doc("2", std::nullopt, "small")}), "data");
        const QString message = QStringLiteral("(Text exceeds memo capacity)");
        // Compares two booleans, so it fails both when the message is missing and when it appears
        // for a value that fits.
        QCOMPARE(f.text() == message, !fits);
        if (fits) {
            // The values are ASCII without CR, so bytes and characters match: all of them, or
            // those before the first zero byte, which is 5 for "short".
            QCOMPARE(f.text().size(), value.indexOf('\0') < 0 ? value.size() : value.indexOf('\0'));
            QCOMPARE(f.memo->wordWrapMode(), breakAnywhere
                                                 ? QTextOption::WrapAnywhere
                                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
            return;
        }
        // The double-click and Enter load the same oversized value again, so the message stays and
        // no edit begins.
        f.typeAtEnd(QStringLiteral("abc"));
        QTest::keyClick(f.memo, Qt::Key_Return);
        QTest::mouseDClick(f.memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(f.text(), message);
        QCOMPARE(f.ds().State(), dsBrowse);
        // The capacity is judged for each value as it loads: the small row shows normally, and
        // going back brings the message again.
        f.ds().Next();
        QCOMPARE(f.text(), QStringLiteral("small"));
        f.ds().Prior();
        QCOMPARE(f.text(), message);
        f.ds().Edit();
        // A new value that fits replaces the message at once, without leaving the row.
        f.ds().FieldByName("data")->setAsBytes("fits now");
        QCOMPARE(f.text(), QStringLiteral("fits now"));
    }
};

// The test class is declared in this .cpp file, so the output of moc for it has to be included
// below.
TARVEL_TEST_MAIN(TestDBMemo)
#include "tst_dbmemo.moc"
