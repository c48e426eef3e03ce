// The grid's in-place editor: a line edit over the current cell. Keys that
// move in the grid go to the grid; keys that change the text first put the
// row into edit mode.
#pragma once

#include <QLineEdit>

class TDBGrid;

class TDBGridEditor : public QLineEdit {
public:
    explicit TDBGridEditor(TDBGrid* grid);

    // The caret stands at the text's start (or end), or all of it is
    // selected: there, arrows and Home/End move in the grid.
    bool atStart() const;
    bool atEnd() const;

    // At most `characters` characters (code points, as the server counts a
    // varchar's length); 0: no limit. An edit past it is refused whole: a
    // value loaded into the editor and a paste are never cut.
    void setCharacterLimit(int characters);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    TDBGrid* grid_;
    class CharacterLimit;
    CharacterLimit* limit_;
};
