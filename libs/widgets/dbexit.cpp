#include "dbexit.h"

#include "tapplication.h"

#include <QApplication>
#include <QWidget>

namespace {

// Drops the mouse events of the click in progress, up to its release.
class ClickEater : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
            deleteLater();
            qApp->removeEventFilter(this);
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return true;
        case QEvent::KeyPress:
            // No release came (the click ended elsewhere): stop eating.
            deleteLater();
            qApp->removeEventFilter(this);
            return false;
        default:
            return false;
        }
    }
};

} // namespace

bool focusLeavesControl(const QWidget* control, const QFocusEvent* event) {
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason ||
        event->reason() == Qt::MenuBarFocusReason)
        return false;
    const QWidget* now = QApplication::focusWidget();
    return now && now != control && !control->isAncestorOf(now) &&
           now->window() == control->window();
}

void refuseFocusExit(QWidget* control, Qt::FocusReason reason, std::exception_ptr error) {
    control->setFocus(Qt::OtherFocusReason);
    // The press that moved the focus is still on its way to its widget.
    if (reason == Qt::MouseFocusReason) qApp->installEventFilter(new ClickEater(qApp));
    // Reported from the event loop, after the click has gone: the report
    // gives the focus back to the control that has it now.
    QMetaObject::invokeMethod(
        control,
        [error] {
            if (auto* app = TApplication::instance()) app->HandleException(error);
        },
        Qt::QueuedConnection);
}
