/*
 * Starts from one embedded PNG and adds each PNG directly inside the icons resource folder,
 * without descending into subfolders.
 */
#include "programicon.h"

#include <QDirIterator>

QIcon programIcon() {
    QIcon icon(QStringLiteral(":/tarvelDemo/tarvelDemo.png"));
    QDirIterator sizes(QStringLiteral(":/tarvelDemo/icons"), {QStringLiteral("*.png")},
                       QDir::Files);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}
