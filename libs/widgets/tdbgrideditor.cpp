/*
 * Decides who gets a key pressed in the line edit over the current cell. The grid's key table
 * comes first; a key that edits text must then get the row into edit mode, and only after that
 * does QLineEdit act on it. Changes that arrive without a key are caught in textEdited, once the
 * text has already changed.
 */
#include "tdbgrideditor.h"

#include "clientdataset.h"
#include "dbeditkeys.h"
#include "dbexit.h"
#include "dbgridmodel.h"
#include "tapplication.h"
#include "tdbgrid.h"

#include <QKeyEvent>
#include <QValidator>
#include <limits>

class TDBGridEditor::CharacterLimit : public QValidator {
public:
    using QValidator::QValidator;
    int characters = 0;

    State validate(QString& text, int&) const override {
        // A text never has more characters than UTF-16 units, so only one with too many units
        // needs counting.
        if (characters <= 0 || text.size() <= characters) return Acceptable;
        int count = 0;
        // A surrogate pair counts once, by its high half: three characters of two units each have
        // size 6 but pass a limit of 3.
        for (const QChar c : text)
            count += !c.isLowSurrogate();
        return count > characters ? Invalid : Acceptable;
    }
};

TDBGridEditor::TDBGridEditor(TDBGrid* grid)
    : QLineEdit(grid->viewport()), grid_(grid), limit_(new CharacterLimit(this)) {
    setFrame(false);
    hide();
    // QLineEdit's own limit counts UTF-16 units and cuts what is set or
    // pasted; lengths are the validator's, in characters.
    setMaxLength(std::numeric_limits<int>::max() / 2);
    setValidator(limit_);
    // Typing, and also a paste from the context menu or the mouse.
    connect(this, &QLineEdit::textEdited, this, [this] {
        grid_->typed_ = true;
        TClientDataSet* ds = grid_->model_->dataSet();
        // Still browsing means that nothing has begun the edit yet. If it is refused or fails,
        // editing stays false and reloading the cell drops the change.
        if (ds && ds->State() == dsBrowse) {
            bool editing = false;
            TApplication::guarded([&] { editing = grid_->beginCellEdit(); });
            if (!editing) grid_->loadEditor();
        }
    });
}

bool TDBGridEditor::atStart() const {
    // An empty text also passes, as both sizes are 0, so it is at its start and its end at once.
    return selectedText().size() == text().size() || (!hasSelectedText() && cursorPosition() == 0);
}

bool TDBGridEditor::atEnd() const {
    return selectedText().size() == text().size() ||
           (!hasSelectedText() && cursorPosition() == text().size());
}

void TDBGridEditor::setCharacterLimit(int characters) {
    limit_->characters = characters;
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
    // A failed action makes guarded return false, and the key is used up as well, so it cannot
    // change the text afterwards.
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
    if (!inputMethodMayEdit(e, [&] { return grid_->beginCellEdit(); })) {
        e->accept();
        return;
    }
    QLineEdit::inputMethodEvent(e);
}

void TDBGridEditor::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (focusLeavesControl(grid_, e)) grid_->focusLeft(e->reason());
}
