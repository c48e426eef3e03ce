#include "connectiondefaults.h"

#include "settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

QString readPassword() {
    // The job deletes itself once it finishes. If the keyring never answers
    // the job stays, owned by the application object: deleting it while the
    // event loop runs would pull the request from under a reply that may
    // still come; the application object goes after the last loop, when no
    // reply can be delivered any more, and before the leak report looks.
    auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("tarvelDemo"),
                                               QCoreApplication::instance());
    job->setKey(QStringLiteral("ConnectionDefaults/Password"));
    job->setAutoDelete(true);

    QString password;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        if (finished->error() == QKeychain::NoError)
            password = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
        loop.quit();
    });
    QTimer::singleShot(KeyringTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return password;
}

} // namespace

ConnectionDefaults loadConnectionDefaults() {
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("ConnectionDefaults"));
    ConnectionDefaults d;
    d.database = settings.value(QStringLiteral("Database")).toString();
    d.userName = settings.value(QStringLiteral("UserName")).toString();
    d.hostName = settings.value(QStringLiteral("HostName")).toString();
    d.password = readPassword();
    return d;
}
