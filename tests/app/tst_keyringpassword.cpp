// The password default from a real keyring that is locked at start: the
// window shows at once with the field empty, and the password fills in once
// the keyring is unlocked, unless the user typed in the field meanwhile.
// Runs inside a private D-Bus session with a throwaway gnome-keyring holding
// TARVEL_EXPECT_PASSWORD (with_defaults.sh keyring); the test locks and
// unlocks it itself through the keyring's D-Bus interfaces.
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>

namespace {

// A secret as the Secret Service hands it over: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& a, const Secret& s) {
    a.beginStructure();
    a << s.session << s.parameters << s.value << s.contentType;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Secret& s) {
    a.beginStructure();
    a >> s.session >> s.parameters >> s.value >> s.contentType;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(Secret)

namespace {

const QString secrets = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString prompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");

// One call on the session bus; the reply, or the error's text in `error`.
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& member, const QVariantList& arguments, QString* error) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, member);
    m.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m);
    if (reply.type() != QDBusMessage::ReplyMessage)
        *error = member + QStringLiteral(": ") + reply.errorMessage();
    return reply;
}

// The collection that holds the password (the keyring's default one).
QDBusObjectPath defaultCollection(QString* error) {
    const QDBusMessage r =
        call(secrets, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("ReadAlias"), {QStringLiteral("default")}, error);
    return r.arguments().value(0).value<QDBusObjectPath>();
}

bool collectionLocked(const QDBusObjectPath& collection, QString* error) {
    const QDBusMessage r = call(
        secrets, collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")}, error);
    return r.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// Locks it as a screen locker or the user's "Lock" does: no prompt.
void lock(const QDBusObjectPath& collection, QString* error) {
    call(secrets, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"),
         QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{collection})}, error);
}

// Unlocks it with the keyring's password, as a keyring manager does (no prompt).
void unlock(const QDBusObjectPath& collection, QString* error) {
    const QDBusMessage session =
        call(secrets, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("OpenSession"),
             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}, error);
    if (!error->isEmpty()) return;
    const Secret secret{session.arguments().value(1).value<QDBusObjectPath>(),
                        {},
                        qgetenv("TARVEL_PRIVATE_KEYRING_PASSWORD"),
                        QStringLiteral("text/plain")};
    call(secrets, secretsPath,
         QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
         QStringLiteral("UnlockWithMasterPassword"),
         {QVariant::fromValue(collection), QVariant::fromValue(secret)}, error);
}

// The keyring requests of QtKeychain that have not answered yet (a job lives,
// a child of the application object, until its answer is in).
int readsOut() {
    int n = 0;
    for (QObject* o : QCoreApplication::instance()->children())
        n += QByteArray(o->metaObject()->className()) == "QKeychain::ReadPasswordJob";
    return n;
}

} // namespace

class TestKeyringPassword : public QObject {
    Q_OBJECT
    TtarvelDemoMainForm* form = nullptr;
    const QString password = qEnvironmentVariable("TARVEL_EXPECT_PASSWORD");
    QDBusObjectPath collection;

private slots:
    void initTestCase() {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY2(!password.isEmpty() &&
                     qEnvironmentVariableIsSet("TARVEL_PRIVATE_KEYRING_PASSWORD"),
                 "run me with with_defaults.sh keyring");
        QString error;
        collection = defaultCollection(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The keyring's own prompter could not show here: its window would
        // sit on the test's display. Started on this bus, it finds none and
        // fails, as a dismissed prompt does.
        call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"),
             {QVariant::fromValue(
                 QMap<QString, QString>{{QStringLiteral("DISPLAY"), QString()},
                                        {QStringLiteral("WAYLAND_DISPLAY"), QString()}})},
             &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanup() {
        TApplication::instance()->DestroyForms();
        form = nullptr;
        QString error;
        if (collectionLocked(collection, &error)) unlock(collection, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void passwordComesWhenTheKeyringAnswers_data() {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("promptStaysOpen"); // else the unlock prompt is dismissed
        QTest::addColumn<QString>("typed");        // by the user before the unlock
        QTest::newRow("unlocked") << false << false << QString();
        QTest::newRow("locked, the prompt dismissed, unlocked later") << true << false << QString();
        QTest::newRow("locked, unlocked elsewhere while the prompt is open, then it is closed")
            << true << true << QString();
        QTest::newRow("locked, the user types before the unlock") << true << false << "mine";
    }
    void passwordComesWhenTheKeyringAnswers() {
        QFETCH(bool, locked);
        QFETCH(bool, promptStaysOpen);
        QFETCH(QString, typed);
        QString error;
        if (locked) lock(collection, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(collectionLocked(collection, &error), locked);

        // A prompt that stays open: a prompter on this bus that never answers.
        QProcess prompter;
        auto endPrompter = qScopeGuard([&] {
            prompter.closeWriteChannel();
            prompter.waitForFinished(5000);
        });
        QByteArray prompterSaid;
        if (promptStaysOpen) {
            prompter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            prompter.start(QCoreApplication::applicationDirPath() + "/silent_secrets",
                           {prompterName});
            QVERIFY(prompter.waitForStarted());
            while (!prompterSaid.contains('\n') && prompter.waitForReadyRead(10000))
                prompterSaid += prompter.readAllStandardOutput();
            QVERIFY2(prompterSaid.startsWith("bus "), prompterSaid.constData());
        }

        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* keyring = form->findChild<KeyringPassword*>(QStringLiteral("keyringPassword"));
        QVERIFY(keyring);

        if (locked) {
            // The window is there before any password can be: the field is
            // empty, and nothing says the keyring is missing.
            if (promptStaysOpen) {
                QTRY_VERIFY_WITH_TIMEOUT(
                    (prompterSaid += prompter.readAllStandardOutput()).contains("\ncall "), 20000);
                QCOMPARE(readsOut(), 1); // waits on the prompt
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(readsOut(), 0, 20000); // answered: nothing readable
            }
            QCOMPARE(keyring->answer(), KeyringPassword::Answer::Pending);
            QVERIFY(form->edtPassword->text().isEmpty());
            QVERIFY(form->edtPassword->placeholderText().isEmpty());
            QVERIFY(!QApplication::activeModalWidget());
            if (!typed.isEmpty()) {
                userinput::click(form->edtPassword);
                QTRY_COMPARE(QApplication::focusWidget(), form->edtPassword);
                userinput::type(typed);
                QTRY_COMPARE(form->edtPassword->text(), typed);
            }
            unlock(collection, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // The prompt goes (as when the user closes it): the request that
            // waited on it ends, and the read the unlock started runs.
            if (promptStaysOpen) prompter.closeWriteChannel();
        }

        QTRY_COMPARE_WITH_TIMEOUT(keyring->answer(), KeyringPassword::Answer::Password, 20000);
        QCOMPARE(keyring->password(), password);
        QCOMPARE(form->edtPassword->text(), typed.isEmpty() ? password : typed);
        QCOMPARE(form->edtPassword->displayText(), QString(form->edtPassword->text().size(), u'*'));
        QVERIFY(form->edtPassword->placeholderText().isEmpty());
        QVERIFY(form->edtPassword->toolTip().isEmpty());
    }
};

TARVEL_TEST_MAIN(TestKeyringPassword)
#include "tst_keyringpassword.moc"
