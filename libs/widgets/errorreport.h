// The standard error report: texts and title, independent of any window.
#pragma once

#include <QString>

namespace errorreport {

// The message as the report shows it: a full stop is appended when the message
// is not empty and its last character's code is above that of ".".
QString text(const QString& message);

// The program's title: the executable's file name without its folder and
// without everything from its first "."; the first character as it stands,
// the rest in lower case ("tarvelDemo" -> "tarveldemo").
QString titleFromExecutable(const QString& executablePath);

} // namespace errorreport
