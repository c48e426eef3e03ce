#include "tdbgrideditor.h"

#include "clientdataset.h"
#include "dbeditkeys.h"
#include "dbexit.h"
#include "dbgridmodel.h"
#include "tapplication.h"
#include "tdbgrid.h"

#include <QKeyEvent>

TDBGridEditor::TDBGridEditor(TDBGrid* grid) : QLineEdit(grid->viewport()), grid_(grid) {
    setFrame(false);
    hide();
    // Typing, and also a paste from the context menu or the mouse.
    connect(this, &QLineEdit::textEdited, this, [this] {
        grid_->typed_ = true;
        TClientDataSet* ds = grid_->model_->dataSet();
        if (ds && ds->State() == dsBrowse) {
            bool editing = false;
            TApplication::guarded([&] { editing = grid_->beginCellEdit(); });
            if (!editing) grid_->loadEditor();
        }
    });
}

bool TDBGridEditor::atStart() const {
    return selectedText().size() == text().size() || (!hasSelectedText() && cursorPosition() == 0);
}

bool TDBGridEditor::atEnd() const {
    return selectedText().size() == text().size() ||
           (!hasSelectedText() && cursorPosition() == text().size());
}

bool TDBGridEditor::event(QEvent* e) {
    // Tab would otherwise move the focus before keyPressEvent sees it.
    if (e->type() == QEvent::KeyPress && grid_->keepsTab(static_cast<QKeyEvent*>(e))) {
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QLineEdit::event(e);
}

void TDBGridEditor::keyPressEvent(QKeyEvent* e) {
    bool done = false; // the grid took the key, or the cell refuses it
    if (!TApplication::guarded([&] {
            done = grid_->handleKey(e, true) || (isTextEditingKey(e) && !grid_->beginCellEdit());
        }) ||
        done) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TDBGridEditor::inputMethodEvent(QInputMethodEvent* e) {
    bool refused = false;
    if ((!e->commitString().isEmpty() || !e->preeditString().isEmpty()) &&
        (!TApplication::guarded([&] { refused = !grid_->beginCellEdit(); }) || refused)) {
        e->accept();
        return;
    }
    QLineEdit::inputMethodEvent(e);
}

void TDBGridEditor::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (focusLeavesControl(grid_, e)) grid_->focusLeft(e->reason());
}
