// The connection defaults: start values of the database, user-name and
// password fields and of the connection's stored parameters. Read at start,
// never written.
//
//   database, user name, host: the settings file (settings.h), group
//     [ConnectionDefaults], keys Database, UserName, HostName;
//   password: the desktop's Secret Service, read apart from the others since
//     its answer may come late (keyringpassword.h); never a clear-text file.
//
// A default that is not set is empty.
#pragma once

#include <QString>

struct ConnectionDefaults {
    QString database;
    QString userName;
    QString hostName;

    // Someone set connection defaults up, so a password default is expected too.
    bool anySet() const {
        return !database.isEmpty() || !userName.isEmpty() || !hostName.isEmpty();
    }
};

// The defaults of the settings file.
ConnectionDefaults loadConnectionDefaults();
