// Edit box with its own caption label standing above it.
#pragma once

#include "tedit.h"

#include <QLabel>
#include <QPointer>

class TLabeledEdit : public TEdit {
    Q_OBJECT
public:
    // The caption is a sibling of the box (a child of `parent`), so it can
    // stand outside the box's rectangle.
    explicit TLabeledEdit(QWidget* parent);
    ~TLabeledEdit() override;

    QLabel* EditLabel() const { return label_; }
    void setCaption(const QString& caption);

    // Pixels between the caption's lower edge and the box's upper edge.
    static constexpr int LabelSpacing = 3;

    // The caption shows and hides with the box.
    void setVisible(bool visible) override;

protected:
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeLabel();

    QPointer<QLabel> label_;
};
