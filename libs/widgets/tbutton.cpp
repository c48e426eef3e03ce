#include "tbutton.h"

#include "tapplication.h"

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    // Reported here: an error must not unwind through Qt's widget code, which
    // is built without exceptions and would skip its own cleanup.
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) TApplication::guarded([this] { OnClick(this); });
    });
}
