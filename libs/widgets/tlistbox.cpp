#include "tlistbox.h"

#include "tapplication.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <utility>

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(SingleSelection);
    setSortingEnabled(false);
}

void TListBox::click() {
    // The error box appears here: an exception must not unwind through Qt's
    // widget code, which is built without exceptions.
    if (OnClick) TApplication::guarded([this] { OnClick(this); });
}

void TListBox::mousePressEvent(QMouseEvent* event) {
    // Only the left button on an entry picks. Qt's views would select with any
    // button and clear the selection on a click beside the entries, leaving the
    // list showing another entry than the table that is open.
    pressedOnEntry_ =
        event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr;
    if (!pressedOnEntry_) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void TListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    // Reported on release: the selection follows the mouse while the button is
    // held, so the entry selected now is the one the user picked.
    if (event->button() == Qt::LeftButton && std::exchange(pressedOnEntry_, false)) click();
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    const auto flags = QListWidget::selectionCommand(index, event);
    if (flags & QItemSelectionModel::Deselect)
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return flags;
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        const int before = currentRow();
        QListWidget::keyPressEvent(event);
        if (currentRow() != before && currentRow() >= 0) click();
        return;
    }
    case Qt::Key_Backspace:
        typedInTime(event);
        if (!search_.isEmpty()) {
            search_.chop(1);
            typeAhead(search_);
        }
        event->accept();
        return;
    default:
        break;
    }
    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!printable) {
        QListWidget::keyPressEvent(event);
        return;
    }
    if (!typedInTime(event)) search_.clear();
    search_ += text;
    typeAhead(search_);
    event->accept();
}

bool TListBox::typedInTime(const QKeyEvent* event) {
    // Keys typed while a table opens wait in the queue: the pause counts between
    // the times they were typed, not between their handling. Keys without a time
    // (sent by a program) are timed as they arrive.
    const ulong stamp = event->timestamp();
    const bool inTime = stamp && lastStamp_
                            ? stamp - lastStamp_ < ulong(TypeAheadPauseMs)
                            : lastTyped_.isValid() && lastTyped_.elapsed() < TypeAheadPauseMs;
    lastStamp_ = stamp;
    lastTyped_.start();
    return inTime;
}

void TListBox::typeAhead(const QString& search) {
    if (count() == 0) return;
    int row = -1;
    if (search.isEmpty()) {
        row = 0;
    } else {
        for (int i = 0; i < count(); ++i) {
            if (item(i)->text().startsWith(search, Qt::CaseInsensitive)) {
                row = i;
                break;
            }
        }
    }
    if (row < 0) return;
    setCurrentRow(row);
    click();
}
