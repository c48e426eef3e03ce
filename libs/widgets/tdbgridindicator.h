// The grid's fixed first column: a mark on the current row telling browse (a
// triangle), edit (an I-beam) or insert (an asterisk). A click on it moves to
// that row and nothing else.
#pragma once

#include <QHeaderView>

class TDBGrid;

class TDBGridIndicator : public QHeaderView {
public:
    explicit TDBGridIndicator(TDBGrid* grid);

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }

private:
    TDBGrid* grid_;
};
