#include "tedit.h"

#include "tapplication.h"

#include <QKeyEvent>
#include <QProxyStyle>

namespace {

// The masking character is a style hint in Qt; this style answers with ours
// and leaves everything else to the application's style.
class PasswordCharStyle : public QProxyStyle {
public:
    explicit PasswordCharStyle(QChar ch) : ch_(ch) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return ch_.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar ch_;
};

} // namespace

int virtualKeyCode(const QKeyEvent* event) {
    const int key = event->key();
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return key; // the same codes as ASCII digits and capitals
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    default:
        return 0;
    }
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::setPasswordChar(QChar ch) {
    passwordChar_ = ch;
    if (ch.isNull()) {
        setEchoMode(Normal);
        return;
    }
    // The widget does not own its style; parenting the style to the box does.
    auto* style = new PasswordCharStyle(ch);
    style->setParent(this);
    setStyle(style);
    setEchoMode(Password);
}

void TEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown) {
        int key = virtualKeyCode(event);
        const int pressed = key;
        // A handler's error, like a key set to 0, keeps the key from the box.
        if (!TApplication::guarded([&] { OnKeyDown(this, key, event->modifiers()); }) ||
            (key == 0 && pressed != 0)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
