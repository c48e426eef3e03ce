// Connection parameters: an ordered list of "name=value" entries.
//
// Rules:
// - names compare without regard to case; there is at most one entry per name;
// - setValue() with a non-empty value replaces the value of the entry with that
//   name (keeping its place and the spelling of its name), or appends a new entry;
// - setValue() with an empty value removes the entry if there is one and adds nothing;
// - values are kept exactly as given (trimming is the connection's business).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class TConnectionParams {
public:
    void clear() { entries_.clear(); }
    void setValue(const QString& name, const QString& value);
    std::optional<QString> value(const QString& name) const;
    bool contains(const QString& name) const { return indexOf(name) >= 0; }
    int count() const { return int(entries_.size()); }
    const std::vector<std::pair<QString, QString>>& entries() const { return entries_; }
    QStringList toStringList() const; // "name=value" in order

private:
    int indexOf(const QString& name) const;
    std::vector<std::pair<QString, QString>> entries_;
};
