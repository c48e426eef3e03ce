// Leaving a data-aware control whose typed text cannot go into its field.
#pragma once

#include <QFocusEvent>
#include <exception>

class QWidget;

// Whether the focus moved from `control` (or a widget inside it) to another
// control of the same window. A message box or a menu taking the focus is
// no leaving.
bool focusLeavesControl(const QWidget* control, const QFocusEvent* event);

// The text could not be written: the focus goes back to `control`, the click
// that took the focus away goes nowhere (as if the control had kept the
// focus all along), and `error` travels on to the error report once the
// current event is done.
void refuseFocusExit(QWidget* control, Qt::FocusReason reason, std::exception_ptr error);
