#include "tlabelededit.h"

#include <QEvent>
#include <QLabel>

TLabeledEdit::TLabeledEdit(QWidget* parent) : TEdit(parent), label_(new QLabel(parent)) {
    label_->setFocusPolicy(Qt::NoFocus);
    label_->setBuddy(this);
    placeLabel();
}

TLabeledEdit::~TLabeledEdit() {
    // The caption belongs to the parent; when the box goes first it goes too.
    if (label_) label_->deleteLater();
}

void TLabeledEdit::setCaption(const QString& caption) {
    label_->setText(caption);
    placeLabel();
}

void TLabeledEdit::setVisible(bool visible) {
    TEdit::setVisible(visible);
    if (label_) label_->setVisible(visible);
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
    TEdit::moveEvent(event);
    placeLabel();
}

void TLabeledEdit::changeEvent(QEvent* event) {
    TEdit::changeEvent(event);
    if (!label_) return;
    if (event->type() == QEvent::EnabledChange)
        label_->setEnabled(isEnabled());
    else if (event->type() == QEvent::FontChange)
        placeLabel();
}

void TLabeledEdit::placeLabel() {
    if (!label_) return;
    // The caption sizes itself to its text; its left edge is the box's.
    label_->resize(label_->sizeHint());
    label_->move(x(), y() - label_->height() - LabelSpacing);
}
