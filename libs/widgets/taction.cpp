/*
 * Ties actions to buttons in both directions: a button's click runs the action's handler, and a
 * changed caption or enabled state is pushed to the bound buttons. Actions are QObject children of
 * their list, which owns them and finds them that way.
 */
#include "taction.h"

#include "tapplication.h"

#include <QAbstractButton>

TAction::TAction(TActionList* list, const QString& name) : QObject(list) {
    setObjectName(name);
}

void TAction::setCaption(const QString& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    syncClients();
}

void TAction::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    syncClients();
}

bool TAction::Execute() {
    // Calling an empty std::function would throw. The enabled state is not consulted here, so a
    // direct call runs the handler even when disabled.
    if (!OnExecute) return false;
    OnExecute(this);
    return true;
}

bool TAction::Update() {
    if (!OnUpdate) return false;
    OnUpdate(this);
    return true;
}

void TAction::addClient(QAbstractButton* button) {
    // Held as a QPointer, which turns null when the button is destroyed; the loops over clients_
    // therefore test each entry.
    clients_.append(button);
    // Reported here, not unwound through the button's code (see TButton).
    connect(button, &QAbstractButton::clicked, this,
            [this] { TApplication::guarded([this] { Execute(); }); });
    // The new button takes the action's present caption and state at once.
    syncClients();
}

QList<QAbstractButton*> TAction::clients() const {
    QList<QAbstractButton*> result;
    for (const auto& c : clients_)
        if (c) result.append(c);
    return result;
}

bool TAction::hasVisibleClient() const {
    for (const auto& c : clients_)
        if (c && c->isVisible()) return true;
    return false;
}

void TAction::syncClients() {
    // Setting an unchanged text or state posts nothing, so idle updates that
    // change nothing do not wake the event loop again.
    for (const auto& c : clients_) {
        if (!c) continue;
        c->setText(caption_);
        c->setEnabled(enabled_);
    }
}

TActionList::TActionList(QObject* owner, const QString& name) : QObject(owner) {
    setObjectName(name);
}

QList<TAction*> TActionList::actions() const {
    return findChildren<TAction*>(QString(), Qt::FindDirectChildrenOnly);
}
