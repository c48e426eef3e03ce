// A service that never answers: holds a bus name on the session bus (the
// Secret Service's, org.freedesktop.secrets, or the one given as its argument,
// such as the keyring's unlock prompter) and swallows every call to any of its
// objects without a reply. Prints "bus ADDRESS" once the name is held, then
// "call INTERFACE.MEMBER" for each call swallowed; ends when its standard
// input closes. Run it inside dbus-run-session, or on a private session bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class Silent : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        std::printf("call %s.%s\n", qPrintable(message.interface()), qPrintable(message.member()));
        std::fflush(stdout);
        return true; // taken, and never answered
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Silent silent;
    const QString name =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("org.freedesktop.secrets");
    if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath) ||
        !bus.registerService(name)) {
        std::fprintf(stderr, "silent_secrets: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    std::printf("bus %s\n", qgetenv("DBUS_SESSION_BUS_ADDRESS").constData());
    std::fflush(stdout);
    return app.exec();
}
