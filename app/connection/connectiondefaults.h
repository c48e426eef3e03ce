// The connection defaults: start values of the database, user-name and
// password fields and of the connection's stored parameters. Read at start,
// never written.
//
//   database, user name, host: the settings file (settings.h), group
//     [ConnectionDefaults], keys Database, UserName, HostName;
//   password: the desktop's Secret Service through QtKeychain, service
//     "tarvelDemo", key "ConnectionDefaults/Password"; never a clear-text file.
//
// A default that is not set is empty.
#pragma once

#include <QString>

struct ConnectionDefaults {
    QString database;
    QString userName;
    QString hostName;
    QString password;
};

// Waits for the keyring at most this long; without an answer the password is empty.
inline constexpr int KeyringTimeoutMs = 2000;

ConnectionDefaults loadConnectionDefaults();
