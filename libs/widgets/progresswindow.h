// The GUI's wait for long work (longwork.h): the work runs on its own thread
// while the window keeps painting and the input of every other window is
// held. After half a second a small window over the main window shows what
// runs, the rows and memory received so far and the time taken, with Cancel
// (and Esc) to stop, and, when a stop goes unanswered, Drop Connection.
// The waits of one handler share one progress window.
#pragma once

class LongWork;

namespace progresswindow {

constexpr int kShowAfterMs = 500;
constexpr int kUpdateEveryMs = 250;

// Installs the wait into the data layer; the application object does it.
void install();
void uninstall();

// Closes the progress window if no work runs; the input held meanwhile is
// handled now, or dropped (before an error report, which must not end up
// owned by the progress window nor answered by keys typed before it showed).
void closeIfIdle(bool replayInput);

} // namespace progresswindow
