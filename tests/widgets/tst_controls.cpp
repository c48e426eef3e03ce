// The controls of the widget layer with real key and mouse events.
#include "tdbgrid.h"
#include "tdbmemo.h"
#include "tedit.h"
#include "testapp.h"
#include "tform.h"
#include "tlabelededit.h"
#include "tlistbox.h"

#include <QHeaderView>
#include <QLabel>

class TestControls : public QObject {
    Q_OBJECT
private slots:
    // The caption stands 3 px above its box, same left edge, and follows the
    // box when it moves, is disabled or hidden.
    void labeledEditCaptionFollowsBox() {
        TForm w;
        auto* edit = new TLabeledEdit(&w);
        edit->setGeometry(8, 21, 97, 21);
        edit->setCaption(QStringLiteral("Hostname"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLabel* label = edit->EditLabel();
        QCOMPARE(label->parentWidget(), &w);
        QCOMPARE(label->text(), QStringLiteral("Hostname"));
        QCOMPARE(label->x(), 8);
        QCOMPARE(label->geometry().bottom() + 1 + 3, 21);
        QCOMPARE(label->width(), label->sizeHint().width());

        edit->move(50, 60);
        QCOMPARE(label->x(), 50);
        QCOMPARE(label->geometry().bottom() + 1 + 3, 60);

        edit->setEnabled(false);
        QVERIFY(!label->isEnabled());
        edit->setEnabled(true);
        QVERIFY(label->isEnabled());
        edit->hide();
        QVERIFY(!label->isVisible());
        edit->show();
        QVERIFY(label->isVisible());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }

    // Typed text shows as one '*' per character; the text itself is kept.
    void passwordCharMasks() {
        TForm w;
        auto* edit = new TEdit(&w);
        edit->setPasswordChar(u'*');
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("s3cr et"));
        QCOMPARE(edit->text(), QStringLiteral("s3cr et"));
        QCOMPARE(edit->displayText(), QStringLiteral("*******"));
    }

    // OnKeyDown sees every key first, as a virtual key code (both Enter keys
    // are 13); setting the key to 0 swallows it.
    void keyDownSeesKeysFirst() {
        TForm w;
        auto* edit = new TEdit(&w);
        QList<int> keys;
        edit->OnKeyDown = [&](QObject* sender, int& key, Qt::KeyboardModifiers shift) {
            QCOMPARE(sender, edit);
            keys << key;
            if (key == 13 && (shift & Qt::ShiftModifier)) key = 0;
        };
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        edit->setFocus();
        QTest::keyClicks(edit, "ab");
        QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(keys, (QList<int>{65, 66, 16, 13, 13}));
        QCOMPARE(edit->text(), QStringLiteral("ab"));
    }

    // The grid keeps Tab and Shift+Tab: the focus stays in it. The memo lets Tab go.
    void gridKeepsTabMemoPassesIt() {
        TForm w;
        auto* before = new TEdit(&w);
        auto* grid = new TDBGrid(&w);
        auto* memo = new TDBMemo(&w);
        auto* after = new TEdit(&w);
        QWidget::setTabOrder(before, grid);
        QWidget::setTabOrder(grid, memo);
        QWidget::setTabOrder(memo, after);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        // Unbound: the indicator column and one column with an empty title, no rows.
        QVERIFY(grid->verticalHeader()->isVisible());
        QVERIFY(grid->verticalHeader()->width() >= TDBGrid::IndicatorWidth);
        QCOMPARE(grid->model()->columnCount(), 1);
        QCOMPARE(grid->model()->rowCount(), 0);
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QString());

        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), grid);

        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        QCOMPARE(memo->toPlainText(), QString());
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), grid);
    }

    // Anchors: left+right grows, right alone moves, left+top stays.
    void anchorsOnResize() {
        TForm w;
        w.resize(300, 200);
        auto* grows = new QWidget(&w);
        grows->setGeometry(10, 10, 100, 100);
        auto* moves = new QWidget(&w);
        moves->setGeometry(200, 10, 50, 50);
        auto* stays = new QWidget(&w);
        stays->setGeometry(200, 150, 20, 20);
        w.setAnchors(grows, TForm::akLeft | TForm::akTop | TForm::akRight | TForm::akBottom);
        w.setAnchors(moves, TForm::akTop | TForm::akRight);
        w.setAnchors(stays, TForm::akLeft | TForm::akTop);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(340, 230);
        QTRY_COMPARE(w.size(), QSize(340, 230));
        QCOMPARE(grows->geometry(), QRect(10, 10, 140, 130));
        QCOMPARE(moves->geometry(), QRect(240, 10, 50, 50));
        QCOMPARE(stays->geometry(), QRect(200, 150, 20, 20));
        w.resize(300, 200);
        QTRY_COMPARE(grows->geometry(), QRect(10, 10, 100, 100));
    }

    // The list reports the user's selections as clicks, never the program's.
    void listBoxClicks() {
        TForm w;
        auto* list = new TListBox(&w);
        list->setGeometry(0, 0, 150, 200);
        list->addItems({"customers", "orders", "order_items", "products", "test"});
        QStringList clicked;
        list->OnClick = [&](QObject* sender) {
            QCOMPARE(sender, list);
            clicked << list->currentItem()->text();
        };
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        list->setFocus();

        list->setCurrentRow(0); // by program: no click
        QVERIFY(clicked.isEmpty());

        const QPoint second = list->visualItemRect(list->item(1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second); // already selected
        QCOMPARE(clicked, (QStringList{"orders", "orders"}));

        clicked.clear();
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_End);
        QTest::keyClick(list, Qt::Key_End); // no move, no click
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(clicked, (QStringList{"order_items", "test", "customers"}));

        // Type-ahead: the first entry starting with the typed text, any case.
        clicked.clear();
        QTest::keyClicks(list, "ORD");
        QCOMPARE(clicked, (QStringList{"orders", "orders", "orders"}));
        QTest::keyClicks(list, "er");
        QTest::keyClicks(list, "_");
        QCOMPARE(clicked.last(), QStringLiteral("order_items"));
        clicked.clear();
        QTest::keyClick(list, Qt::Key_X); // no match: nothing
        QVERIFY(clicked.isEmpty());
        QTest::keyClick(list, Qt::Key_Backspace); // "order_"
        QCOMPARE(clicked, QStringList{"order_items"});
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(list, Qt::Key_Backspace); // down to "": the first entry
        QCOMPARE(clicked.last(), QStringLiteral("customers"));

        // After a pause the search starts again.
        clicked.clear();
        QTest::keyClicks(list, "p");
        QTest::qWait(TListBox::TypeAheadPauseMs + 50);
        QTest::keyClicks(list, "t");
        QCOMPARE(clicked, (QStringList{"products", "test"}));
    }
};

TARVEL_TEST_MAIN(TestControls)
#include "tst_controls.moc"
