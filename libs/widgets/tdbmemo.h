// Multi-line text box that shows one field of the current row.
#pragma once

#include <QPlainTextEdit>

class TDBMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    explicit TDBMemo(QWidget* parent = nullptr);

    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

private:
    QString imeName_;
};
