#include "settings.h"

#include "memorybudget.h"

#include <QSettings>
#include <QStandardPaths>

QString settingsFilePath() {
    // An INI file under the name the platform's native settings would use.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarvelDemo/tarvelDemo.conf");
}

uint64_t configuredMemoryBudget() {
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    bool ok = false;
    const qulonglong mib = settings.value(QStringLiteral("Memory/BudgetMiB")).toULongLong(&ok);
    return ok ? uint64_t(mib) * memorybudget::kMiB : 0;
}
