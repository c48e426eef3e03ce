// TListBox: a single-selection list that reports a click for every selection
// the user makes (mouse, keyboard, type-ahead) and never for one the program makes.
#pragma once

#include <QElapsedTimer>
#include <QListWidget>
#include <functional>

class TListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    std::function<void(QObject* sender)> OnClick;

    // Index of the selected entry, -1 when none.
    int ItemIndex() const;
    // Selects without reporting a click.
    void setItemIndex(int index);

    // Type-ahead: a pause of this many milliseconds starts a new search text.
    static constexpr int kTypeAheadResetMs = 500;
    const QString& searchText() const { return search_; }

    // Qt's own keyboard search cycles through matches; ours does not.
    void keyboardSearch(const QString&) override {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void click();
    void typeAhead(const QString& typed, bool backspace);

    QString search_;
    QElapsedTimer sinceLastKey_;
};
