/*
 * Turns mouse and key input into selection changes and reports them through OnClick. Navigation
 * keys compare the selected index before and after Qt's own handling, while printable keys and
 * Backspace go to typeAhead, which selects by prefix. setItemIndex itself reports nothing; the
 * input handlers call click() themselves.
 */
#include "listbox.h"

#include <QKeyEvent>
#include <QMouseEvent>

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
}

int TListBox::ItemIndex() const {
    const auto selected = selectedItems();
    // Reads the selection, not currentRow(), because Qt can have a current item that is not
    // selected.
    return selected.isEmpty() ? -1 : row(selected.first());
}

void TListBox::setItemIndex(int index) {
    // On an empty list every index lands here.
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void TListBox::click() {
    if (OnClick) OnClick(this);
}

void TListBox::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    // A click on an entry reports, also on the one already selected.
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint())) click();
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        const int before = ItemIndex();
        QListWidget::keyPressEvent(event);
        // The selection must follow the current row before the comparison below, since ItemIndex()
        // sees only selected entries.
        if (currentRow() >= 0 && !currentItem()->isSelected()) setItemIndex(currentRow());
        if (ItemIndex() != before) click();
        return;
    }
    case Qt::Key_Backspace:
        typeAhead({}, true);
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        typeAhead(text, false);
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TListBox::typeAhead(const QString& typed, bool backspace) {
    // Measured between key presses; no timer runs.
    if (!sinceLastKey_.isValid() || sinceLastKey_.elapsed() >= kTypeAheadResetMs) search_.clear();
    sinceLastKey_.start();
    if (backspace) {
        // With "ab" this searches again for "a"; with "a", or after a pause, nothing is left and
        // the first entry is selected.
        search_.chop(1);
        if (search_.isEmpty()) {
            if (count() > 0) {
                setItemIndex(0);
                click();
            }
            return;
        }
    } else {
        search_ += typed;
    }
    // Searches from the top each time, so the first match wins; without one the selection stays
    // and search_ keeps the text.
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(search_, Qt::CaseInsensitive)) {
            setItemIndex(i);
            scrollToItem(item(i));
            click();
            return;
        }
    }
}
