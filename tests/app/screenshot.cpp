// Not a test: renders the real window against the sample database of the
// sandbox server and saves it as a PNG (the README's screenshot). Run by
// scripts/screenshot, which starts the server.
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QPixmap>

int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    app.Initialize();
    if (argc < 2) {
        qWarning("usage: screenshot OUTPUT.png");
        return 2;
    }
    TtarvelDemoMainForm* form = nullptr;
    app.CreateForm(form);
    form->show();
    if (!QTest::qWaitForWindowActive(form))
        return 1;

    auto type = [](QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    type(form->edtHostName, qEnvironmentVariable("TARVEL_TEST_PGHOST"));
    type(form->edtPort, qEnvironmentVariable("TARVEL_TEST_PGPORT"));
    type(form->edtDatabase, QStringLiteral("tarvel_sample"));
    type(form->edtUserName, QStringLiteral("tarvel"));
    type(form->edtPassword, QStringLiteral("tarvel"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    runEventLoop(50);

    const auto found = form->lbTableNames->findItems(QStringLiteral("test"), Qt::MatchExactly);
    if (found.isEmpty())
        return 1;
    form->lbTableNames->scrollToItem(found.first());
    QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {},
                      form->lbTableNames->visualItemRect(found.first()).center());
    runEventLoop(50);

    // Into the grid: over to the memo column "note", then the BLOB column
    // "picture", and down to the row with readable values in both.
    form->DBGrid1->setFocus();
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(form->DBGrid1, Qt::Key_Right);
    QTest::keyClick(form->DBGrid1, Qt::Key_Down);
    QTest::keyClick(form->DBGrid1, Qt::Key_Down);
    runEventLoop(50);

    return form->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
