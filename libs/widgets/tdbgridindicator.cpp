/*
 * Paints each row's header section and lays over it the mark that the model reports under
 * IndicatorRole. A left press goes the other way, from the position to a row and on to the grid's
 * gotoRow, so the result set moves first and the mark follows from the model.
 */
#include "tdbgridindicator.h"

#include "dbgridmodel.h"
#include "tapplication.h"
#include "tdbgrid.h"

#include <QMouseEvent>
#include <QPainter>

TDBGridIndicator::TDBGridIndicator(TDBGrid* grid) : QHeaderView(Qt::Vertical, grid), grid_(grid) {
    setSectionsClickable(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setHighlightSections(false);
    setFixedWidth(TDBGrid::IndicatorWidth);
}

QSize TDBGridIndicator::sizeHint() const {
    return {TDBGrid::IndicatorWidth, defaultSectionSize()};
}

void TDBGridIndicator::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    // The style may leave the painter clipped to nothing.
    p->save();
    QHeaderView::paintSection(p, rect, logicalIndex);
    p->restore();
    if (!model()) return;
    const int mark =
        model()->headerData(logicalIndex, Qt::Vertical, TDBGridModel::IndicatorRole).toInt();
    if (mark == TDBGridModel::NoIndicator) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    const QColor color = palette().color(QPalette::ButtonText);
    const QPoint c = rect.center();
    switch (mark) {
    case TDBGridModel::BrowseIndicator: {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        // With the centre at (5, 9) the corners are (3, 5), (7, 9) and (3, 13): 4 pixels across,
        // which fits the 11 of IndicatorWidth.
        const QPoint triangle[] = {c + QPoint(-2, -4), c + QPoint(2, 0), c + QPoint(-2, 4)};
        p->drawPolygon(triangle, 3);
        break;
    }
    case TDBGridModel::EditIndicator:
        p->setPen(color);
        p->drawLine(c + QPoint(0, -4), c + QPoint(0, 4));
        p->drawLine(c + QPoint(-2, -4), c + QPoint(2, -4));
        p->drawLine(c + QPoint(-2, 4), c + QPoint(2, 4));
        break;
    // Whatever mark is not handled above gets the asterisk, so a new kind of mark needs its own
    // case.
    default:
        p->setPen(color);
        p->drawText(rect, Qt::AlignCenter, QStringLiteral("*"));
        break;
    }
    p->restore();
}

void TDBGridIndicator::mousePressEvent(QMouseEvent* e) {
    // QHeaderView's own handler is not called, so a press starts no selection or resizing.
    if (e->button() != Qt::LeftButton || !grid_->active()) return;
    const int row = logicalIndexAt(e->position().toPoint());
    // Below the last row logicalIndexAt gives -1, and the press does nothing.
    if (row >= 0) TApplication::guarded([&] { grid_->gotoRow(row); });
}
