// A window with a stored layout: create and destroy events, anchored controls,
// and the components it owns marked as being destroyed before teardown.
#pragma once

#include <QFlags>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <vector>

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // Both receive the window as sender. The application object runs OnCreate
    // once the window and every component exist, and OnDestroy before any is
    // destroyed; an error in either is reported and the program goes on.
    std::function<void(QObject* sender)> OnCreate;
    std::function<void(QObject* sender)> OnDestroy;

    // The window edges a control keeps its distance to when the window is resized.
    enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
    Q_DECLARE_FLAGS(Anchors, Anchor)
    // Remembers the control's current place relative to the current client size.
    void setAnchors(QWidget* control, Anchors anchors);

    // Registers a non-visual component that wants to know about the teardown
    // (one with markDestroying()).
    template <class C> void addComponent(C& component) {
        if constexpr (requires { component.markDestroying(); })
            destroyingMarks_.push_back([&component] { component.markDestroying(); });
    }

    // Run by the application object, never by the window itself.
    void AfterConstruction();
    // Marks every component as being destroyed, hides the window, runs OnDestroy.
    void BeforeDestruction();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Anchored {
        QPointer<QWidget> control;
        Anchors anchors;
        QRect stored;
        QSize client;
    };
    std::vector<Anchored> anchored_;
    std::vector<std::function<void()>> destroyingMarks_;
    bool destroying_ = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TForm::Anchors)
