// Single-line edit box with a key-down event and a password character.
#pragma once

#include <QKeyEvent>
#include <QLineEdit>
#include <functional>

// The virtual key code of a key press: the code handlers compare with
// (13 Enter, 8 Backspace, 9 Tab, 16-18 Shift/Ctrl/Alt, 27 Esc, 33-40 paging and arrows, 45/46
// Insert/Delete, 48-57 digits, 65-90 letters, 112-123 F1-F12); 0 for others.
int virtualKeyCode(const QKeyEvent* event);

class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    explicit TEdit(QWidget* parent = nullptr);

    // Runs before the box handles a key press. `key` is the virtual key code
    // (13 for either Enter key, 27 for Esc, 'A' for A ...; see virtualKeyCode);
    // set it to 0 to keep the box from handling the key.
    std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;

    // Shows every character as `ch`; a null character shows the text as typed.
    void setPasswordChar(QChar ch);
    QChar PasswordChar() const { return passwordChar_; }

    // The input-method name stored with the window's layout.
    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QChar passwordChar_;
    QString imeName_;
};
