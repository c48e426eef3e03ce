// The highest resident memory of the process (Linux), for tests that a load
// never held many times its budget.
#pragma once

#include <QFile>

// From now on: the counter is reset through /proc/self/clear_refs.
inline void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The highest resident memory since the last reset, in MiB; -1 when unknown.
inline qint64 peakMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}
