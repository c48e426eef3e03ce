#include "userinput.h"

#include <QApplication>
#include <QKeySequence>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <xcb/xcb.h>

#include <memory>
#include <utility>

namespace userinput {
namespace {

// Runs xdotool on the tests' display; a failure ends the test run, since no
// input would reach the window.
void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        qFatal("xdotool %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
               process.readAllStandardError().constData());
}

// The X key name of the few keys the tests press.
QString keyName(Qt::Key key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return QString(QChar(key)).toLower();
    static const std::pair<Qt::Key, const char*> names[] = {
        {Qt::Key_Escape, "Escape"}, {Qt::Key_Return, "Return"}, {Qt::Key_Tab, "Tab"}};
    for (const auto& [qtKey, name] : names)
        if (qtKey == key) return QString::fromLatin1(name);
    qFatal("userinput: no X key name for Qt key 0x%x", unsigned(key));
}

// Without an X server: Qt's focus window, through Qt's platform interface
// (QTest's window events), so that modality applies as to the window
// system's input.
QWindow* focusedWindow() {
    QWindow* w = QGuiApplication::focusWindow();
    if (!w) qFatal("userinput: no window has the focus");
    return w;
}

// A connection of its own to the tests' X server, as a window manager's
// or a taskbar's.
struct XConnection {
    XConnection() {
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) qFatal("userinput: no X display");
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (; screenNumber > 0; --screenNumber)
            xcb_screen_next(&it);
        root = it.data->root;
    }
    ~XConnection() { xcb_disconnect(connection); }

    xcb_atom_t atom(const char* name) const {
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Whether an EWMH window manager runs.
    bool windowManager() const {
        const auto cookie = xcb_get_property(connection, 0, root, atom("_NET_SUPPORTING_WM_CHECK"),
                                             XCB_ATOM_WINDOW, 0, 1);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &free);
        return reply && xcb_get_property_value_length(reply.get()) > 0;
    }

    // Sent, and taken by the server: a request still unread when the
    // connection closes may be dropped with it.
    void send(xcb_window_t to, uint32_t mask, const xcb_client_message_event_t& message) {
        xcb_send_event(connection, 0, to, mask, reinterpret_cast<const char*>(&message));
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection;
    xcb_window_t root;
};

xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type) {
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    return message;
}

} // namespace

void useTestPlatform() {
    const QByteArray platform = qgetenv("TARVEL_TEST_QPA");
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
}

bool fromXServer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The user types once the window shows the focus: until the X server's
// keyboard focus is where Qt has it (the two differ for a moment while a
// window manager hands the focus on).
static void waitForXFocus() {
    QWindow* focus = QGuiApplication::focusWindow();
    if (!focus) return;
    XConnection x;
    const auto wanted = xcb_window_t(focus->winId());
    QTest::qWaitFor(
        [&] {
            std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> reply(
                xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr),
                &free);
            return reply && reply->focus == wanted;
        },
        5000);
}

void key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (!fromXServer()) {
        QTest::keyClick(focusedWindow(), key, modifiers);
        return;
    }
    QString combination;
    if (modifiers & Qt::ControlModifier) combination += QLatin1String("ctrl+");
    if (modifiers & Qt::AltModifier) combination += QLatin1String("alt+");
    if (modifiers & Qt::ShiftModifier) combination += QLatin1String("shift+");
    waitForXFocus();
    xdotool({QStringLiteral("key"), combination + keyName(key)});
}

void type(const QString& text) {
    if (!fromXServer()) {
        for (const QChar c : text)
            QTest::keyClick(focusedWindow(), c.toLatin1());
        return;
    }
    waitForXFocus();
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("1"),
             QStringLiteral("--"), text});
}

void click(QWidget* widget, QPoint pos) {
    if (pos.isNull()) pos = widget->rect().center();
    if (!fromXServer()) {
        QWidget* window = widget->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, pos));
        return;
    }
    const QPoint at = widget->mapToGlobal(pos);
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void requestClose(QWidget* window) {
    if (!fromXServer()) {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window->windowHandle());
        return;
    }
    XConnection x;
    const auto id = xcb_window_t(window->winId());
    if (x.windowManager()) {
        // As a taskbar asks; the window manager then sends WM_DELETE_WINDOW.
        auto message = clientMessage(id, x.atom("_NET_CLOSE_WINDOW"));
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2; // source: a pager or taskbar
        x.send(x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
               message);
    } else {
        auto message = clientMessage(id, x.atom("WM_PROTOCOLS"));
        message.data.data32[0] = x.atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        x.send(id, XCB_EVENT_MASK_NO_EVENT, message);
    }
}

bool activate(QWidget* window) {
    if (!fromXServer()) {
        window->activateWindow();
    } else {
        const QString id = QString::number(window->winId());
        if (XConnection().windowManager())
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        else
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    }
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
}

} // namespace userinput
