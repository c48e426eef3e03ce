// Binds a component's event to a handler of the window: the handler is a
// member function and receives what the event passes (the sender first).
#pragma once

#include <functional>
#include <utility>

template <class... Args, class Form, class... Params>
void bindEvent(std::function<void(Args...)>& event, Form* form, void (Form::*handler)(Params...)) {
    event = [form, handler](Args... args) { (form->*handler)(std::forward<Args>(args)...); };
}
