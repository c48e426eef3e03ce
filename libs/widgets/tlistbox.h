// Single-selection list of names that reports the user's selections as clicks.
#pragma once

#include <QElapsedTimer>
#include <QListWidget>
#include <functional>

class TListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    explicit TListBox(QWidget* parent = nullptr);

    // Runs whenever the user selects an entry: a mouse click on an entry (also
    // the one already selected), a navigation key that moves the selection, or
    // type-ahead. A selection made by the program reports nothing.
    std::function<void(QObject* sender)> OnClick;

    // Index of the selected entry, -1 when none.
    int ItemIndex() const {
        const auto selected = selectedItems();
        return selected.isEmpty() ? -1 : row(selected.first());
    }

    // Typed characters within this time extend the search text.
    static constexpr int TypeAheadPauseMs = 500;

    // The input-method name stored with the window's layout.
    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyboardSearch(const QString&) override {} // type-ahead is ours
    // A pick always selects: Qt's views would let Ctrl deselect the entry.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    void typeAhead(const QString& search);
    void click();
    // Records the key's time; true when it comes within the pause of the previous one.
    bool typedInTime(const QKeyEvent* event);

    bool pressedOnEntry_ = false;
    QString search_;
    QElapsedTimer lastTyped_; // for keys the window system gives no time
    ulong lastStamp_ = 0;     // the previous key's time of typing, 0: none
    QString imeName_;
};
