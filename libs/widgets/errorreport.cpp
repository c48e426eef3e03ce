/*
 * Shapes the error report's message and title by plain string work, keeping no state.
 */
#include "errorreport.h"

#include <QFileInfo>

namespace errorreport {

QString text(const QString& message) {
    // A final "!" (33) stays bare, while "?" (63) becomes "?.".
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

QString titleFromExecutable(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return name;
    return name.left(1) + name.mid(1).toLower();
}

} // namespace errorreport
