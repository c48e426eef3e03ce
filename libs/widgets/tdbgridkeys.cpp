// Which key does what in the grid: the table of keys and actions, and the
// key events of the grid (and of its in-place editor) that go through it.
#include "tdbgrid.h"

#include "dbeditkeys.h"
#include "tapplication.h"
#include "tdbgrideditor.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// When the in-place editor gives a key to the grid: always, or only with its
// caret at the text's start or end (otherwise the key moves the caret).
enum class FromEditor { Always, AtStart, AtEnd };

} // namespace

struct TDBGrid::KeyBinding {
    int key;
    Qt::KeyboardModifiers modifiers; // Shift, Ctrl and Alt as held; no others count
    FromEditor fromEditor;
    void (TDBGrid::*action)();

    bool isTab() const { return key == Qt::Key_Tab || key == Qt::Key_Backtab; }
};

const TDBGrid::KeyBinding* TDBGrid::keyBinding(const QKeyEvent* event) const {
    using enum FromEditor;
    // Every key the grid takes: the key, Shift/Ctrl/Alt held, when the editor
    // gives it up, the action. Any other key or combination is not the grid's.
    static constexpr KeyBinding bindings[] = {
        {Qt::Key_Up, Qt::NoModifier, Always, &TDBGrid::rowUp},
        {Qt::Key_Up, Qt::ControlModifier, Always, &TDBGrid::rowUp},
        {Qt::Key_Down, Qt::NoModifier, Always, &TDBGrid::rowDown},
        {Qt::Key_Down, Qt::ControlModifier, Always, &TDBGrid::nextRow},
        {Qt::Key_PageUp, Qt::NoModifier, Always, &TDBGrid::pageUp},
        {Qt::Key_PageUp, Qt::ControlModifier, Always, &TDBGrid::firstRow},
        {Qt::Key_PageDown, Qt::NoModifier, Always, &TDBGrid::pageDown},
        {Qt::Key_PageDown, Qt::ControlModifier, Always, &TDBGrid::lastRow},
        {Qt::Key_Home, Qt::NoModifier, AtStart, &TDBGrid::homeKey},
        {Qt::Key_Home, Qt::ControlModifier, Always, &TDBGrid::firstRow},
        {Qt::Key_End, Qt::NoModifier, AtEnd, &TDBGrid::endKey},
        {Qt::Key_End, Qt::ControlModifier, Always, &TDBGrid::lastRow},
        {Qt::Key_Left, Qt::NoModifier, AtStart, &TDBGrid::columnLeft},
        {Qt::Key_Left, Qt::ControlModifier, Always, &TDBGrid::firstColumn},
        {Qt::Key_Right, Qt::NoModifier, AtEnd, &TDBGrid::columnRight},
        {Qt::Key_Right, Qt::ControlModifier, Always, &TDBGrid::lastColumn},
        {Qt::Key_Tab, Qt::NoModifier, Always, &TDBGrid::tabForward},
        {Qt::Key_Tab, Qt::ShiftModifier, Always, &TDBGrid::tabBackward},
        {Qt::Key_Backtab, Qt::NoModifier, Always, &TDBGrid::tabBackward},
        {Qt::Key_Backtab, Qt::ShiftModifier, Always, &TDBGrid::tabBackward},
        {Qt::Key_Insert, Qt::NoModifier, Always, &TDBGrid::insertRow},
        {Qt::Key_Delete, Qt::ControlModifier, Always, &TDBGrid::deleteRow},
        {Qt::Key_Escape, Qt::NoModifier, Always, &TDBGrid::cancelKey},
        {Qt::Key_Return, Qt::NoModifier, Always, &TDBGrid::enterKey},
        {Qt::Key_Enter, Qt::NoModifier, Always, &TDBGrid::enterKey},
        {Qt::Key_F2, Qt::NoModifier, Always, &TDBGrid::f2Key},
    };
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    for (const KeyBinding& b : bindings) {
        if (b.key != event->key() || b.modifiers != mods) continue;
        // Without dgTabs, Tab moves the focus like in any other control.
        if (b.isTab() && !(options_ & dgTabs)) return nullptr;
        return &b;
    }
    return nullptr;
}

bool TDBGrid::keepsTab(const QKeyEvent* event) const {
    const KeyBinding* b = keyBinding(event);
    return b && b->isTab();
}

bool TDBGrid::handleKey(QKeyEvent* event, bool fromEditor) {
    const KeyBinding* b = keyBinding(event);
    if (!b) return false;
    if (fromEditor && ((b->fromEditor == FromEditor::AtStart && !editor_->atStart()) ||
                       (b->fromEditor == FromEditor::AtEnd && !editor_->atEnd())))
        return false;
    // A grid that shows nothing keeps Tab and changes nothing.
    if (!active()) return b->isTab();
    (this->*b->action)();
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    // A key whose handling failed (reported) is used up, like one the grid took.
    bool done = false;
    if (!TApplication::guarded([&] { done = handleKey(event); }) || done) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        QTableView::keyPressEvent(event);
        return;
    }
    // Without an editor always open, typing into an editable cell opens one.
    bool opened = false;
    if (active() && !(options_ & dgAlwaysShowEditor) && isTextEditingKey(event) &&
        TApplication::guarded([&] { opened = beginCellEdit(); }) && opened) {
        editing_ = true;
        placeEditor(false);
        if (editor_->isVisible()) QCoreApplication::sendEvent(editor_, event);
        return;
    }
    event->ignore();
}

bool TDBGrid::focusNextPrevChild(bool next) {
    // Tab in the grid moves the cell, not the focus; a grid that is being
    // disabled lets the focus go on.
    if (!(options_ & dgTabs) || !isEnabled()) return QTableView::focusNextPrevChild(next);
    QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    TApplication::guarded([&] { handleKey(&tab); });
    return true;
}
