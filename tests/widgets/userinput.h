// The user's input as the window tests give it. On a real X server (the
// window tests' pass under QT_QPA_PLATFORM=xcb, scripts/test) keys and clicks
// come from the X server (xdotool, through XTEST) and go wherever the focus
// and the window manager send them, and a close is the window manager's
// request, as on a desktop. On Wayland (QT_QPA_PLATFORM=wayland, weston
// inside that X server) keys and clicks take the same way into weston, which
// hands them to the window it gave the focus or that is under the pointer.
// Elsewhere they come through Qt's platform interface (QTest's window events)
// to Qt's focus window, where modality applies as it does to the window
// system's input.
#pragma once

#include <QPoint>
#include <QString>
#include <Qt>

class QWidget;

namespace userinput {

// For the test's main, before the application object: the platform
// TARVEL_TEST_QPA names (scripts/test's pass on a real display server) in
// place of the offscreen platform that CTest sets.
void useTestPlatform();

// True when input comes from the X server to X clients (xcb).
bool fromXServer();
// True when input comes from a Wayland compositor.
bool fromCompositor();

// A key pressed and released, to whichever window has the keyboard focus.
void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Text typed, to whichever window has the keyboard focus.
void type(const QString& text);
// A left click on `widget` at `pos` (its centre when left null).
void click(QWidget* widget, QPoint pos = {});
// The window system asks to close the top-level `window` (its title bar's
// close button); with a window manager, through it.
void requestClose(QWidget* window);
// The window system makes `window` the active one, as a taskbar does; true
// once Qt has it as the active window.
[[nodiscard]] bool activate(QWidget* window);

// For the test's main, with qExec's result: returns it, but on Wayland ends
// the process with it at once. Qt 6.4's Wayland plugin can hang for good in
// its display's teardown (its event thread waits in wl_display_read_events
// for a read that never comes), and the results are out by then.
int endRun(int result);

} // namespace userinput
