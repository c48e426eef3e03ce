// Data grid. Keeps Tab and Shift+Tab for itself: they move between its
// columns and never take the focus to another control.
#pragma once

#include <QTableView>
#include <functional>

class TDBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QString imeName READ ImeName WRITE setImeName)
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    // Raised after the current column has changed to a different column.
    std::function<void(QObject* sender)> OnColEnter;

    // Width of the fixed first column that marks the current row.
    static constexpr int IndicatorWidth = 11;

    const QString& ImeName() const { return imeName_; }
    void setImeName(const QString& name) { imeName_ = name; }

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString imeName_;
};
