#include "params.h"

int TConnectionParams::indexOf(const QString& name) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void TConnectionParams::setValue(const QString& name, const QString& value) {
    const int i = indexOf(name);
    if (value.isEmpty()) {
        if (i >= 0)
            entries_.erase(entries_.begin() + i);
    } else if (i >= 0) {
        entries_[size_t(i)].second = value;
    } else {
        entries_.emplace_back(name, value);
    }
}

std::optional<QString> TConnectionParams::value(const QString& name) const {
    const int i = indexOf(name);
    if (i < 0)
        return std::nullopt;
    return entries_[size_t(i)].second;
}

QStringList TConnectionParams::toStringList() const {
    QStringList out;
    for (const auto& [name, value] : entries_)
        out << name + QLatin1Char('=') + value;
    return out;
}
