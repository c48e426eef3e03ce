#include "keyringpassword.h"

#include "tapplication.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <qt6keychain/keychain.h>

namespace {

const QString keychainService = QStringLiteral("tarvelDemo");
const QString keychainKey = QStringLiteral("ConnectionDefaults/Password");

// The desktop keyring's service on the session bus: its well-known name, object and interface.
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString secretsInterface = QStringLiteral("org.freedesktop.Secret.Service");

using Attributes = QMap<QString, QString>;

} // namespace

KeyringPassword::KeyringPassword(QObject* parent) : QObject(parent) {}

KeyringPassword::~KeyringPassword() {
    stopWatching();
}

void KeyringPassword::read() {
    // Watching starts before the first request, so that an unlock while its
    // prompt is still out is not missed. Subscribing starts no keyring.
    watching_ = QDBusConnection::sessionBus().connect(secretsName, secretsPath, secretsInterface,
                                                      QStringLiteral("CollectionChanged"), this,
                                                      SLOT(keyringChanged(QDBusObjectPath)));
    startJob(false);
}

void KeyringPassword::startJob(bool reread) {
    // A job deletes itself once it finishes. One that never finishes (a
    // keyring that does not answer, a prompt left open) stays, owned by the
    // application object: deleting it while the event loop runs would pull
    // the request from under a reply that may still come; the application
    // object goes after the last loop, when no reply can be delivered any
    // more, and before the leak report looks.
    auto* job = new QKeychain::ReadPasswordJob(keychainService, QCoreApplication::instance());
    job->setKey(keychainKey);
    job->setAutoDelete(true);
    if (reread) rereadOut_ = true;
    connect(job, &QKeychain::Job::finished, this, [this, reread](QKeychain::Job* done) {
        if (reread) rereadOut_ = false;
        jobFinished(done);
    });
    job->start();
}

void KeyringPassword::jobFinished(QKeychain::Job* job) {
    if (answer_ != Answer::Pending) return; // a later read got there first
    switch (job->error()) {
    case QKeychain::NoError:
        settle(Answer::Password, static_cast<QKeychain::ReadPasswordJob*>(job)->textData());
        return;
    case QKeychain::EntryNotFound:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        // Reached, but nothing readable: not stored, or locked and the unlock
        // was dismissed. An unlock later on reads again (keyringChanged).
        return;
    default:
        settle(Answer::Unreadable, job->errorString());
        return;
    }
}

void KeyringPassword::keyringChanged(const QDBusObjectPath&) {
    if (answer_ != Answer::Pending || searching_ || rereadOut_) return;
    // Read again only once the item can be read without a prompt: a search
    // never prompts, a read of a locked item would ask to unlock once more.
    static const bool registered = [] {
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(secretsName, secretsPath, secretsInterface,
                                                         QStringLiteral("SearchItems"));
    // The attributes QtKeychain stores the password under.
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), keychainService},
                                             {QStringLiteral("user"), keychainKey}});
    searching_ = true;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        searching_ = false;
        const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> found = *w;
        if (answer_ == Answer::Pending && !rereadOut_ && found.isValid() &&
            !found.argumentAt<0>().isEmpty())
            startJob(true);
    });
}

void KeyringPassword::settle(Answer answer, const QString& text) {
    answer_ = answer;
    stopWatching();
    if (answer == Answer::Password) {
        password_ = text;
        if (OnPassword) TApplication::guarded([&] { OnPassword(this, password_); });
    } else {
        reason_ = text;
        if (OnUnreadable) TApplication::guarded([&] { OnUnreadable(this, reason_); });
    }
}

void KeyringPassword::stopWatching() {
    if (!watching_) return;
    watching_ = false;
    QDBusConnection::sessionBus().disconnect(secretsName, secretsPath, secretsInterface,
                                             QStringLiteral("CollectionChanged"), this,
                                             SLOT(keyringChanged(QDBusObjectPath)));
}
