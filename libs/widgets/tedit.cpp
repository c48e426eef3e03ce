#include "tedit.h"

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
        int key = event->key();
        OnKeyDown(this, key, event->modifiers());
        if (key == 0) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
