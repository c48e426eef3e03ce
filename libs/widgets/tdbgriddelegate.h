// How the grid draws its cells: as Qt does, plus the lines between columns
// or between rows when only one kind is wanted (the view draws both or none).
#pragma once

#include <QStyledItemDelegate>

class TDBGrid;

class TDBGridDelegate : public QStyledItemDelegate {
public:
    explicit TDBGridDelegate(TDBGrid* grid);

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    TDBGrid* grid_;
};
