// Single-line edit box with a key-down event and a password character.
#pragma once

#include <QLineEdit>
#include <functional>

class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    explicit TEdit(QWidget* parent = nullptr);

    // Runs before the box handles a key press. `key` is the key code (Qt::Key);
    // set it to 0 to keep the box from handling the key.
    std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;

    // Shows every character as `ch`; a null character shows the text as typed.
    void setPasswordChar(QChar ch);
    QChar PasswordChar() const { return passwordChar_; }

    // The stored input-method name. Switching keyboard layouts by it is a
    // feature of another platform; here it is kept and has no effect.
    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QChar passwordChar_;
    QString imeName_;
};
