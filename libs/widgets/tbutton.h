// Push button with a click event that names its sender.
#pragma once

#include <QPushButton>
#include <functional>

class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);

    // Runs on every click, by mouse, keyboard or program (click()).
    std::function<void(QObject* sender)> OnClick;
};
