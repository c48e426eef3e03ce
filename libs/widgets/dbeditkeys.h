// Which keys and input-method text change the text of an edit box. The
// data-aware controls ask their data source for edit mode before such input
// reaches the box, and drop it when the row or the field cannot be changed.
#pragma once

#include "tapplication.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>

inline bool isTextEditingKey(const QKeyEvent* e) {
    static constexpr QKeySequence::StandardKey editing[] = {
        QKeySequence::Paste,
        QKeySequence::Cut,
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::Delete,
        QKeySequence::Backspace,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
        QKeySequence::InsertParagraphSeparator,
        QKeySequence::InsertLineSeparator,
    };
    for (QKeySequence::StandardKey k : editing)
        if (e->matches(k)) return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return true;
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    // AltGr arrives as Ctrl+Alt on some layouts and does type characters.
    if (mods != Qt::NoModifier && mods != (Qt::ControlModifier | Qt::AltModifier)) return false;
    const QString text = e->text();
    return !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\t' || text.at(0) == u'\r');
}

// Input-method text, committed or still being composed, starts an edit like a
// typed key: `beginEdit` asks for edit mode, and the event may go on to the
// box only when it granted it. A failure is shown in the standard error report.
template <class BeginEdit>
bool inputMethodMayEdit(const QInputMethodEvent* e, BeginEdit&& beginEdit) {
    if (e->commitString().isEmpty() && e->preeditString().isEmpty()) return true;
    bool granted = false;
    return TApplication::guarded([&] { granted = beginEdit(); }) && granted;
}
