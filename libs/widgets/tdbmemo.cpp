#include "tdbmemo.h"

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab leaves the box, as in every other control of the window.
    setTabChangesFocus(true);
}
