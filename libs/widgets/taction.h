// Actions: a caption and execute/update handlers shared by the controls bound
// to them. The application object runs the update handlers at idle time.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QAbstractButton;
class TActionList;

class TAction : public QObject {
    Q_OBJECT
public:
    // The action belongs to `list`; `name` is its component name.
    TAction(TActionList* list, const QString& name);

    const QString& Caption() const { return caption_; }
    void setCaption(const QString& caption);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Both receive the action itself as sender.
    std::function<void(QObject* sender)> OnExecute;
    std::function<void(QObject* sender)> OnUpdate;

    // Runs OnExecute; false when there is none.
    bool Execute();
    // Runs OnUpdate; false when there is none.
    bool Update();

    // Binds a button: it shows the caption and enabled state, and a click runs Execute().
    void addClient(QAbstractButton* button);
    QList<QAbstractButton*> clients() const;
    // True when a bound control is visible: only then does idle time update the action.
    bool hasVisibleClient() const;

private:
    void syncClients();

    QString caption_;
    bool enabled_ = true;
    QList<QPointer<QAbstractButton>> clients_;
};

class TActionList : public QObject {
    Q_OBJECT
public:
    // Owned by `owner` (the window).
    TActionList(QObject* owner, const QString& name);
    QList<TAction*> actions() const;
};
