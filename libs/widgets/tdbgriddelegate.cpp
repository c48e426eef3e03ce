/*
 * Paints a cell through Qt's own delegate, then draws a line along its right or bottom edge when
 * the grid's options ask for just one of the two.
 */
#include "tdbgriddelegate.h"

#include "tdbgrid.h"

#include <QPainter>
#include <QStyle>

TDBGridDelegate::TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

void TDBGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyledItemDelegate::paint(p, option, index);
    const TDBGridOptions o = grid_->Options();
    const bool cols = o & dgColLines, rows = o & dgRowLines;
    if (cols == rows) return;
    p->save();
    // The style hint carries an RGBA colour in an int, hence the cast back to QRgb.
    const int color = grid_->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, grid_);
    p->setPen(QColor::fromRgba(static_cast<QRgb>(color)));
    const QRect r = option.rect;
    if (cols)
        p->drawLine(r.topRight(), r.bottomRight());
    else
        p->drawLine(r.bottomLeft(), r.bottomRight());
    p->restore();
}
