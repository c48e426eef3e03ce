#include "userinput.h"

#include <QApplication>
#include <QKeySequence>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

    // Whether no client holds the pointer: a window manager that took a
    // press (its grab for click-to-focus) has let it through or dropped it,
    // and the release has ended the press.
    bool pointerFree() const {
        std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&free)> reply(
            xcb_grab_pointer_reply(connection,
                                   xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                    XCB_CURRENT_TIME),
                                   nullptr),
            &free);
        const bool free_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        if (free_) {
            xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
            xcb_flush(connection);
        }
        return free_;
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

bool fromCompositor() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Keys and clicks go in through the X server's XTEST: to the X clients on
// xcb, and on Wayland to weston's window on that X server, which hands them
// to its focused client.
static bool throughXTest() {
    return fromXServer() || fromCompositor();
}

// Where weston (scripts/lib.sh) shows the content of the top-level
// `window`, in the X server's coordinates (weston's window fills it). A
// Wayland client is never told where its windows are: weston's scene graph
// says, found by this process and the window's size, title bar and frame
// (drawn by Qt) included.
static QList<QPoint> compositorOrigins(QWidget* window) {
    QProcess process;
    process.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        qFatal("userinput: weston-debug scene-graph failed: %s",
               process.readAllStandardError().constData());
    const QString graph = QString::fromUtf8(process.readAllStandardOutput());
    const QMargins frame = window->windowHandle()->frameMargins();
    const QSize surface = window->size().grownBy(frame);
    static const QRegularExpression view(QStringLiteral(
        R"(role xdg_toplevel, PID (\d+),[^\n]*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))"));
    QList<QPoint> found;
    for (auto it = view.globalMatch(graph); it.hasNext();) {
        const auto m = it.next();
        const QPoint topLeft(m.captured(2).toInt(), m.captured(3).toInt());
        const QSize size(m.captured(4).toInt() - topLeft.x(), m.captured(5).toInt() - topLeft.y());
        if (m.captured(1).toLongLong() == QCoreApplication::applicationPid() && size == surface)
            found << topLeft + QPoint(frame.left(), frame.top());
    }
    return found;
}

// The window's place, once weston shows it (its first frame may still be
// on its way when Qt has it exposed).
static QPoint compositorOrigin(QWidget* window) {
    QList<QPoint> found;
    if (!QTest::qWaitFor([&] { return (found = compositorOrigins(window)).size() == 1; }, 5000))
        qFatal("userinput: %d of weston's windows match %s", int(found.size()),
               qPrintable(window->objectName()));
    return found.first();
}

// Where on the screen the user points at `pos` of `widget`.
static QPoint screenPoint(QWidget* widget, QPoint pos) {
    if (!fromCompositor()) return widget->mapToGlobal(pos);
    QWidget* window = widget->window();
    return compositorOrigin(window) + widget->mapTo(window, pos);
}

// A spot of `window` with none of its widgets under it and none of the
// program's other windows over it, where a click only makes the window the
// active one.
static QPoint emptySpot(QWidget* window) {
    QList<QRect> others;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && w->windowHandle())
            others << QRect(screenPoint(w, {}), w->size()).marginsAdded(w->windowHandle()->frameMargins());
    const QPoint origin = screenPoint(window, {});
    for (int y = 2; y < window->height(); y += 8)
        for (int x = 2; x < window->width(); x += 8) {
            const bool covered = std::any_of(others.cbegin(), others.cend(), [&](const QRect& r) {
                return r.contains(origin + QPoint(x, y));
            });
            if (!covered && !window->childAt(x, y)) return {x, y};
        }
    qFatal("userinput: no empty spot in window %s", qPrintable(window->objectName()));
}

// The user types once the window shows the focus: until the X server's
// keyboard focus is where Qt has it (the two differ for a moment while a
// window manager hands the focus on).
static void waitForXFocus() {
    QWindow* focus = QGuiApplication::focusWindow();
    // On Wayland Qt's focus window is the compositor's keyboard focus.
    if (!focus || !fromXServer()) return;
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
    if (!throughXTest()) {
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
    if (!throughXTest()) {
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
    if (!throughXTest()) {
        QWidget* window = widget->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, pos));
        return;
    }
    const QPoint at = screenPoint(widget, pos);
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    if (fromXServer()) {
        // The click is done once the window manager has passed the press on
        // (or kept it) and the release came: a key typed before that races
        // it, and a key that closes the window clicked meanwhile leaves the
        // window manager's grab without the window it was for.
        XConnection x;
        if (!QTest::qWaitFor([&] { return x.pointerFree(); }, 5000))
            qFatal("userinput: the pointer stays held after a click at (%d, %d)", at.x(), at.y());
    }
}

void requestClose(QWidget* window) {
    // On Wayland the compositor's close (xdg_toplevel.close) and the close
    // button Qt draws in the title bar both come to Qt as this close event;
    // weston's kiosk shell has no close of its own to send it.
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
    if (fromCompositor()) {
        // A Wayland client cannot activate its own window: once it shows,
        // the user clicks it (weston gives a new window the focus as it maps
        // it, before it shows).
        if (!QTest::qWaitForWindowExposed(window)) return false;
        if (QApplication::activeWindow() != window) click(window, emptySpot(window));
    } else if (!fromXServer()) {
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

int endRun(int result) {
    if (fromCompositor()) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}

} // namespace userinput
