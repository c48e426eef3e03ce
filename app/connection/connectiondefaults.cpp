/*
 * Reads the start values from the ConnectionDefaults group of the INI settings file; a missing
 * file or key gives an empty string, not an error.
 */
#include "connectiondefaults.h"

#include "settings.h"

#include <QSettings>

ConnectionDefaults loadConnectionDefaults() {
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("ConnectionDefaults"));
    ConnectionDefaults d;
    d.database = settings.value(QStringLiteral("Database")).toString();
    d.userName = settings.value(QStringLiteral("UserName")).toString();
    d.hostName = settings.value(QStringLiteral("HostName")).toString();
    return d;
}
