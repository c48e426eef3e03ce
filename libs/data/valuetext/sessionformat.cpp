#include "sessionformat.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <limits>

using valuetext::DateStyle;
using valuetext::DateTimeText;
using valuetext::kMicrosPerSecond;

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kEpoch2000 = 946684800; // 2000-01-01 in Unix seconds
// Far enough to stand for "no transition", near enough that adding an offset cannot overflow.
constexpr int64_t kForever = std::numeric_limits<int64_t>::max() / 4;

int64_t secondsOf(int64_t micros) {
    return micros >= 0 ? micros / kMicrosPerSecond
                       : -((-micros + kMicrosPerSecond - 1) / kMicrosPerSecond);
}

bool isAlpha(char c) {
    c = char(c | 0x20);
    return c >= 'a' && c <= 'z';
}

bool sameText(const QString& a, std::string_view b) {
    return a == QLatin1StringView(b.data(), qsizetype(b.size()));
}

// The words every server reads as UTC, whatever its zone.
bool isUtcWord(std::string_view w) {
    std::string lower(w);
    for (char& c : lower)
        c = char(c | 0x20);
    return lower == "z" || lower == "utc" || lower == "ut" || lower == "gmt";
}

// A POSIX zone of one offset and no daylight saving: an optional name
// ("UTC", "<+0530>") and hours west of Greenwich ("+05:30", "5", "-3").
// Qt reads "UTC+5" as five hours east, the server as five hours west, so
// these never go to Qt.
bool readFixedPosixZone(std::string_view s, std::string& name, int32_t& east) {
    size_t pos = 0;
    if (!s.empty() && s[0] == '<') {
        pos = s.find('>');
        if (pos == std::string_view::npos) return false;
        name = std::string(s.substr(1, pos - 1));
        ++pos;
    } else {
        while (pos < s.size() && isAlpha(s[pos]))
            ++pos;
        if (pos != 0 && pos < 3) return false;
        name = std::string(s.substr(0, pos));
    }
    int sign = 1;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) sign = s[pos++] == '-' ? -1 : 1;
    int parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (pos == s.size()) break;
            if (s[pos++] != ':') return false;
        }
        const size_t start = pos;
        while (pos < s.size() && pos - start < 2 && s[pos] >= '0' && s[pos] <= '9')
            parts[k] = parts[k] * 10 + (s[pos++] - '0');
        if (pos == start || (k > 0 && pos - start != 2)) return false;
    }
    if (pos != s.size() || parts[0] > 24 || parts[1] > 59 || parts[2] > 59) return false;
    east = -sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

} // namespace

// The session's TimeZone, and what its abbreviations meant where they were met.
struct SessionFormat::Zone {
    enum Kind { Unknown, Fixed, Tz };
    Kind kind = Unknown;
    int32_t fixedOffset = 0;
    std::string fixedName;
    QTimeZone tz;

    // Per abbreviation number: spans of wall time in seconds since 2000 where
    // the abbreviation means `offset` (or, with !ok, nothing the zone uses).
    // Sorted by `from`.
    struct Span {
        int64_t from, to;
        int32_t offset;
        bool ok;
    };
    std::vector<std::vector<Span>> spans;
    std::vector<size_t> lastSpan; // per abbreviation: the span that answered last

    explicit Zone(const QByteArray& name) {
        if (readFixedPosixZone(std::string_view(name.constData(), size_t(name.size())), fixedName,
                               fixedOffset)) {
            kind = Fixed;
            return;
        }
        tz = QTimeZone(name);
        kind = tz.isValid() ? Tz : Unknown;
    }

    static QDateTime at(int64_t seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds + kEpoch2000, QTimeZone::utc());
    }
    static int64_t secondsAt(const QDateTime& t, int64_t none) {
        return t.isValid() ? t.toSecsSinceEpoch() - kEpoch2000 : none;
    }

    // The offsets in effect within a day of a wall time, in time order.
    QList<int> offsetsAround(int64_t wall) const {
        QList<int> offsets{tz.offsetFromUtc(at(wall - kDay))};
        for (const QTimeZone::OffsetData& t : tz.transitions(at(wall - kDay), at(wall + kDay)))
            if (!offsets.contains(t.offsetFromUtc)) offsets.append(t.offsetFromUtc);
        return offsets;
    }

    // Offset and abbreviation at an instant (seconds since 2000).
    bool zoneAt(int64_t utc, int32_t& offset, std::string& abbreviation) const {
        if (kind == Fixed) {
            offset = fixedOffset;
            abbreviation = fixedName;
            return true;
        }
        if (kind != Tz) return false;
        const QDateTime t = at(utc);
        offset = tz.offsetFromUtc(t);
        abbreviation = tz.abbreviation(t).toStdString();
        return true;
    }

    // The offset of a wall time given without a zone, as the server reads it:
    // of two, the later instant; in a gap, the offset before it.
    bool offsetOfWall(int64_t wall, int32_t& offset) const {
        if (kind == Fixed) {
            offset = fixedOffset;
            return true;
        }
        if (kind != Tz) return false;
        const QList<int> offsets = offsetsAround(wall);
        bool found = false;
        for (int c : offsets)
            if (tz.offsetFromUtc(at(wall - c)) == c && (!found || c < offset)) {
                offset = c;
                found = true;
            }
        if (!found) offset = *std::min_element(offsets.begin(), offsets.end());
        return true;
    }

    // The offset an abbreviation of the zone means at a wall time.
    bool offsetOfAbbreviation(uint16_t abbrev, std::string_view text, int64_t wall,
                              int32_t& offset) {
        if (kind == Fixed) {
            offset = fixedOffset;
            return text == fixedName;
        }
        if (kind != Tz) return false;
        if (abbrev >= spans.size()) {
            spans.resize(size_t(abbrev) + 1);
            lastSpan.resize(size_t(abbrev) + 1);
        }
        std::vector<Span>& list = spans[abbrev];
        size_t& last = lastSpan[abbrev];
        auto holds = [&](size_t k) { return list[k].from <= wall && wall < list[k].to; };
        if (!(last < list.size() && holds(last))) {
            const size_t after =
                size_t(std::upper_bound(list.begin(), list.end(), wall,
                                        [](int64_t w, const Span& s) { return w < s.from; }) -
                       list.begin());
            if (after > 0 && holds(after - 1)) {
                last = after - 1;
            } else {
                ++lookups;
                list.insert(list.begin() + ptrdiff_t(after), ask(text, wall));
                last = settle(list, after);
            }
        }
        offset = list[last].offset;
        return list[last].ok;
    }

    // Keeps the spans apart after one was inserted at `k`: where a wall time
    // occurs twice under one abbreviation the later instant (the smaller
    // offset) has it, as when the server reads it. Returns where span `k` went.
    static size_t settle(std::vector<Span>& list, size_t k) {
        auto part = [](Span& p, Span& n) {
            if (p.to <= n.from) return;
            if (!p.ok || (n.ok && n.offset <= p.offset))
                p.to = n.from;
            else
                n.from = p.to;
        };
        if (k > 0) part(list[k - 1], list[k]);
        if (k + 1 < list.size()) part(list[k], list[k + 1]);
        if (k > 0 && list[k - 1].from >= list[k - 1].to) {
            list.erase(list.begin() + ptrdiff_t(k - 1));
            --k;
        }
        if (k + 1 < list.size() && list[k + 1].from >= list[k + 1].to)
            list.erase(list.begin() + ptrdiff_t(k + 1));
        return k;
    }

    // Asks Qt what the abbreviation means at the wall time, and for how long
    // it does: the period of the instant it names (of two, the later).
    Span ask(std::string_view text, int64_t wall) const {
        const QList<int> offsets = offsetsAround(wall);
        bool found = false;
        int best = 0;
        for (int c : offsets) {
            const QDateTime t = at(wall - c);
            if (tz.offsetFromUtc(t) == c && sameText(tz.abbreviation(t), text) &&
                (!found || c < best)) {
                best = c;
                found = true;
            }
        }
        if (found) {
            const int64_t utc = wall - best;
            const int64_t from = secondsAt(tz.previousTransition(at(utc + 1)).atUtc, -kForever);
            const int64_t to = secondsAt(tz.nextTransition(at(utc)).atUtc, kForever);
            return {from + best, to + best, best, true};
        }
        // Not met within a day: nor anywhere the periods around last.
        bool named = sameText(tz.abbreviation(at(wall - kDay)), text);
        for (const QTimeZone::OffsetData& t : tz.transitions(at(wall - kDay), at(wall + kDay)))
            named = named || sameText(t.abbreviation, text);
        if (named) return {wall, wall + 1, 0, false};
        const int64_t from = secondsAt(tz.previousTransition(at(wall - kDay + 1)).atUtc, -kForever);
        const int64_t to = secondsAt(tz.nextTransition(at(wall + kDay)).atUtc, kForever);
        return {from + kDay, to - kDay, 0, false};
    }
    size_t lookups = 0;
};

SessionFormat::SessionFormat(const SessionSettings& settings)
    : settings_(settings),
      dates_(valuetext::readDateStyle(
          std::string_view(settings.dateStyle.constData(), size_t(settings.dateStyle.size())))) {}

SessionFormat::SessionFormat(SessionFormat&&) noexcept = default;
SessionFormat& SessionFormat::operator=(SessionFormat&&) noexcept = default;
SessionFormat::~SessionFormat() = default;

SessionFormat::Zone& SessionFormat::zone() {
    if (!zone_) zone_ = std::make_unique<Zone>(settings_.timeZone);
    return *zone_;
}

size_t SessionFormat::zoneLookups() const {
    return zone_ ? zone_->lookups : 0;
}

bool SessionFormat::intern(std::string_view text, uint16_t& abbrev) {
    if (abbrevs_[lastAbbrev_] == text) {
        abbrev = lastAbbrev_;
        return true;
    }
    for (size_t k = 0; k < abbrevs_.size(); ++k)
        if (abbrevs_[k] == text) {
            abbrev = lastAbbrev_ = uint16_t(k);
            return true;
        }
    if (abbrevs_.size() >= kMaxAbbreviations) return false;
    abbrevs_.emplace_back(text);
    abbrev = lastAbbrev_ = uint16_t(abbrevs_.size() - 1);
    return true;
}

bool SessionFormat::readStyledDate(std::string_view text, int32_t& days) const {
    DateTimeText t;
    return valuetext::readDateTime(text, dates_, t) && !t.hasTime &&
           t.zone == DateTimeText::NoZone && valuetext::daysOf(t, days);
}

bool SessionFormat::readStyledTimestamp(std::string_view text, int64_t& wall) const {
    DateTimeText t;
    return valuetext::readDateTime(text, dates_, t) && t.zone == DateTimeText::NoZone &&
           valuetext::wallOf(t, wall);
}

// Outside ISO the zone is an abbreviation of its own, empty for some POSIX zones.
bool SessionFormat::readStyledTimestampTz(std::string_view text, int64_t& utc, int32_t& offset,
                                          uint16_t& abbrev) {
    offset = 0;
    abbrev = 0;
    int64_t wall = 0;
    DateTimeText t;
    const bool ok = valuetext::readDateTime(text, dates_, t) && valuetext::wallOf(t, wall, true);
    utc = wall;
    if (!ok || t.infinity) return ok;
    if (t.zone == DateTimeText::Offset) return false;
    const std::string_view name = t.zone == DateTimeText::Word ? t.zoneText : std::string_view();
    if (!intern(name, abbrev)) return false;
    int32_t east = t.offset;
    if (!t.numeric && !zone().offsetOfAbbreviation(abbrev, name, secondsOf(wall), east))
        return true; // shown as written, ordered by its wall time
    offset = east;
    utc = wall - int64_t(east) * kMicrosPerSecond;
    return true;
}

bool SessionFormat::parseDate(std::string_view text, int32_t& days) const {
    return readStyledDate(text, days);
}

bool SessionFormat::parseTimestamp(std::string_view text, int64_t& wall) const {
    // Like the server's timestamp type, a timestamp without time zone ignores
    // an offset; a word that is no zone at all is a mistake.
    DateTimeText t;
    return valuetext::readDateTime(text, dates_, t) &&
           (t.zone != DateTimeText::Word || t.numeric || isUtcWord(t.zoneText)) &&
           valuetext::wallOf(t, wall);
}

bool SessionFormat::parseTimestampTz(std::string_view text, int64_t& utc, int32_t& offset,
                                     uint16_t& abbrev) {
    DateTimeText t;
    int64_t wall;
    if (!valuetext::readDateTime(text, dates_, t) || !valuetext::wallOf(t, wall, true))
        return false;
    if (t.infinity) {
        utc = wall;
        offset = 0;
        abbrev = 0;
        return true;
    }
    const bool iso = dates_.style == DateStyle::ISO;
    Zone& z = zone();
    const int64_t seconds = secondsOf(wall);
    int32_t east = 0;
    bool known = true;
    uint16_t typed = abbrev;
    if (t.zone == DateTimeText::Offset || t.numeric) {
        east = t.offset;
    } else if (t.zone == DateTimeText::Word) {
        if (!intern(t.zoneText, typed)) return false;
        if (!z.offsetOfAbbreviation(typed, t.zoneText, seconds, east)) {
            if (isUtcWord(t.zoneText))
                east = 0;
            else if (z.kind == Zone::Unknown)
                known = false;
            else
                return false; // not an abbreviation the session's zone uses then
        }
    } else {
        known = z.offsetOfWall(seconds, east);
    }
    if (!known && iso) {
        east = offset; // the zone is not known: the offset the value had
        known = true;
    }
    if (!known) { // shown with the abbreviation typed or the one it had, ordered by wall time
        utc = wall;
        offset = 0;
        abbrev = typed;
        return true;
    }
    utc = wall - int64_t(east) * kMicrosPerSecond;
    // A wall time may pass the end of the range by its offset; the instant may not.
    if (utc < valuetext::kTimestampStart || utc >= valuetext::kTimestampEnd) return false;
    int32_t shown = east;
    std::string name;
    if (z.zoneAt(secondsOf(utc), shown, name)) {
        if (!iso && !intern(name, abbrev)) return false;
    } else if (!iso) { // the zone is not known: the wall time as typed, by its abbreviation
        utc = wall;
        shown = 0;
        abbrev = typed;
    }
    offset = shown;
    return true;
}
