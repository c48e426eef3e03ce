/*
 * Anchored controls are laid out from the geometry and window size recorded in setAnchors, not
 * from their last position, so repeated resizes add up no drift.
 */
#include "tform.h"

#include "tapplication.h"

#include <QCloseEvent>

TForm::TForm(QWidget* parent) : QWidget(parent) {}

TForm::~TForm() = default;

void TForm::setAnchors(QWidget* control, Anchors anchors) {
    anchored_.push_back({control, anchors, control->geometry(), size()});
}

void TForm::AfterConstruction() {
    if (OnCreate) TApplication::guarded([this] { OnCreate(this); });
}

void TForm::BeforeDestruction() {
    // The flag is set before any callback runs, so a repeated or nested call does nothing.
    if (destroying_) return;
    destroying_ = true;
    for (const auto& mark : destroyingMarks_)
        mark();
    hide();
    if (OnDestroy) TApplication::guarded([this] { OnDestroy(this); });
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (const Anchored& a : anchored_) {
        // Growth since recording: from 400 to 450 wide, dw is 50; a control at left 10, width 100
        // becomes 150 wide with both side anchors, or moves to left 60 with akRight alone.
        const int dw = width() - a.client.width();
        const int dh = height() - a.client.height();
        QRect r = a.stored;
        if (a.anchors.testFlag(akRight)) {
            if (a.anchors.testFlag(akLeft))
                r.setWidth(r.width() + dw);
            else
                r.moveLeft(r.left() + dw);
        }
        if (a.anchors.testFlag(akBottom)) {
            if (a.anchors.testFlag(akTop))
                r.setHeight(r.height() + dh);
            else
                r.moveTop(r.top() + dh);
        }
        // The pointer turns null once the control is deleted; its entry stays.
        if (a.control) a.control->setGeometry(r);
    }
}

void TForm::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, without asking anything.
    QWidget::closeEvent(event);
    if (auto* app = TApplication::instance(); app && app->MainForm() == this && event->isAccepted())
        app->Terminate();
}
