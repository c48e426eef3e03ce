#include "tdbgrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>

namespace {

// What an unbound grid shows: one column with an empty title and no rows.
class EmptyGridModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex&) const override { return 0; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int, Qt::Orientation, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
};

} // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    setModel(new EmptyGridModel(this));
    setTabKeyNavigation(true);
    setCornerButtonEnabled(false);
    verticalHeader()->setMinimumWidth(IndicatorWidth);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setVisible(true);
    verticalHeader()->setVisible(true);
}

bool TDBGrid::focusNextPrevChild(bool next) {
    // Tab in the grid moves the cell, not the focus.
    QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    keyPressEvent(&tab);
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    QTableView::keyPressEvent(event);
    // An ignored Tab would travel to the window, which would move the focus.
    if (tab && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) event->accept();
}
