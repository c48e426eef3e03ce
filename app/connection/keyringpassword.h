// The password default, read from the desktop's keyring (the Secret Service,
// through QtKeychain: service "tarvelDemo", key "ConnectionDefaults/Password")
// without holding up the window. The answer may come long after start: a
// locked keyring asks the user to unlock it first, and a user who dismissed
// that prompt may unlock it later by other means. So, until the password has
// come, a change of the keyring's collections (an unlock) that makes the item
// readable without a prompt starts another read. QtKeychain runs one request
// at a time, so while the first waits on an open prompt, that read waits
// behind it. The password is never kept anywhere but here and in the field it
// is handed to.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QDBusObjectPath;
namespace QKeychain {
class Job;
}

class KeyringPassword : public QObject {
    Q_OBJECT
public:
    enum class Answer {
        Pending,   // no answer that settles it yet
        Password,  // the stored password came
        Unreadable // no keyring could be reached (or it failed): reason()
    };

    explicit KeyringPassword(QObject* parent = nullptr);
    ~KeyringPassword() override;

    // Asks the keyring; call once. Whatever settles it is raised once, from
    // the event loop, through one of the events below.
    void read();

    // The stored password came.
    std::function<void(QObject* sender, const QString& password)> OnPassword;
    // No keyring could be reached, or it failed the request; `reason` is its error.
    std::function<void(QObject* sender, const QString& reason)> OnUnreadable;

    Answer answer() const { return answer_; }
    const QString& password() const { return password_; }
    const QString& reason() const { return reason_; }

private slots:
    // The Secret Service's CollectionChanged signal (a lock or an unlock among others).
    void keyringChanged(const QDBusObjectPath& collection);

private:
    void startJob(bool reread);
    void jobFinished(QKeychain::Job* job);
    void settle(Answer answer, const QString& text);
    void stopWatching();

    Answer answer_ = Answer::Pending;
    QString password_;
    QString reason_;
    bool watching_ = false;
    bool searching_ = false; // a search started by a change has not answered yet
    bool rereadOut_ = false; // a read started by a change has not answered yet
};
