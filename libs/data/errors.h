// Error types of the program. Handlers never catch: the application object
// catches once at the event loop and shows the standard error report.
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

// Errors of the data-access layer, the driver and the server.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// "%s: %s": an error that a named component raises itself carries its name first.
inline QString componentMessage(const QString& componentName, const QString& message) {
    return componentName.isEmpty() ? message : QStringLiteral("%1: %2").arg(componentName, message);
}
