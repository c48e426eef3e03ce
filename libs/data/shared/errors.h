// Error types of the program. Handlers never catch: what ran the handler (the
// control that got the input, the window as it is created or destroyed, the
// idle-time action update) catches through TApplication::guarded, which shows
// the standard error report. A value refused as the focus leaves a grid or
// memo goes to the same report once that event is done.
#pragma once

#include <QString>
#include <stdexcept>

// Base of every error the program reports; carries the message as shown.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// Ends the handling of an input like any error, but shows nothing.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// Errors of the data-access layer, the driver and the server. Errors of the
// server and the driver carry its SQLSTATE: "08..." a lost or refused
// connection, "57014" a statement the server cancelled, "25006" a read-only
// transaction. The program's own errors carry none.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(const QString& message, QString sqlState = {})
        : Exception(message), sqlState_(std::move(sqlState)) {}
    const QString& sqlState() const noexcept { return sqlState_; }

private:
    QString sqlState_;
};

// Work this program stopped itself before its end: the user's Cancel, or a
// load over the memory budget. A condition of the client, never one of the
// server, so it has a kind of its own and no SQLSTATE to be taken for one.
class EStopped : public EDatabaseError {
public:
    enum class Cause { User, MemoryBudget };
    EStopped(Cause cause, const QString& message) : EDatabaseError(message), cause_(cause) {}
    Cause cause() const noexcept { return cause_; }

private:
    Cause cause_;
};

// "%s: %s": an error that a named component raises itself carries its name first.
inline QString componentMessage(const QString& componentName, const QString& message) {
    return componentName.isEmpty() ? message : QStringLiteral("%1: %2").arg(componentName, message);
}
