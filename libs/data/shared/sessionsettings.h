// How the server writes values on the session that produced a result: the
// settings it reports (ParameterStatus), read when a statement's rows start.
// Values are parsed by these, never by settings the program forces.
#pragma once

#include <QByteArray>

struct SessionSettings {
    QByteArray dateStyle = "ISO, MDY";     // "DateStyle": ISO, SQL, Postgres or German, and DMY/MDY/YMD
    QByteArray timeZone = "UTC";           // "TimeZone": an IANA name or a POSIX zone
    QByteArray intervalStyle = "postgres"; // "IntervalStyle"
};
