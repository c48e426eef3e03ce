// How values read and write in one session's settings (sessionsettings.h):
// dates and timestamps in its DateStyle and field order, timestamps with time
// zone through its TimeZone. The store reads the server's texts with it; the
// fields read what the user types and show posted values with it, as the
// server would write them.
//
// A timestamp with time zone is an instant (microseconds since 2000-01-01
// UTC), the offset it is shown with (seconds east of UTC) and, outside the ISO
// style, the zone abbreviation the server wrote, kept as a small number into
// this object's table. Abbreviations resolve to offsets through the session's
// TimeZone: a numeric one ("+0530") reads directly, a POSIX zone of one fixed
// offset ("+05:30", "UTC+5", "<+0530>-05:30") is read here, any other goes to
// Qt's time zones over the system's database, and what was resolved is kept
// per abbreviation and span of wall time, so loading a million values asks Qt
// once per transition period, not once per value. An abbreviation that cannot
// be resolved (an unknown zone, another tz database than the server's) leaves
// the value at its wall time with offset 0: it still shows as written and
// orders by its wall time.
#pragma once

#include "sessionsettings.h"
#include "valuetext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SessionFormat {
public:
    explicit SessionFormat(const SessionSettings& settings = {});
    SessionFormat(SessionFormat&&) noexcept;
    SessionFormat& operator=(SessionFormat&&) noexcept;
    ~SessionFormat();

    const SessionSettings& settings() const { return settings_; }
    valuetext::DateFormat dateFormat() const { return dates_; }
    bool iso() const { return dates_.style == valuetext::DateStyle::ISO; }

    // --- the server's texts; false when a text is not of the type (the store
    // then keeps it as written). The ISO style, the common one, is read inline.
    bool readDate(std::string_view text, int32_t& days) const {
        if (iso()) return valuetext::parseDate(text, days);
        return readStyledDate(text, days);
    }
    bool readTimestamp(std::string_view text, int64_t& wall) const {
        if (!iso()) return readStyledTimestamp(text, wall);
        bool hasOffset = false;
        int32_t offset = 0;
        return valuetext::parseTimestamp(text, wall, hasOffset, offset) && !hasOffset;
    }
    bool readTimestampTz(std::string_view text, int64_t& utc, int32_t& offset, uint16_t& abbrev) {
        if (!iso()) return readStyledTimestampTz(text, utc, offset, abbrev);
        abbrev = 0;
        offset = 0;
        int64_t wall = 0;
        bool hasOffset = false;
        const bool ok = valuetext::parseTimestamp(text, wall, hasOffset, offset);
        const bool finite = isFinite(wall);
        utc = finite ? wall - int64_t(offset) * valuetext::kMicrosPerSecond : wall;
        return ok && hasOffset == finite;
    }

    // --- the user's texts: ISO, or the session's style and field order. A
    // timestamp with time zone without a zone means the session's zone (a
    // wall time that occurs twice: the later; one skipped by a transition: the
    // offset before it); one with an offset or an abbreviation of the session's
    // zone is that instant, shown in the session's zone. When the zone is not
    // known, a text without a zone keeps `offset` and `abbrev` as they were.
    bool parseDate(std::string_view text, int32_t& days) const;
    bool parseTimestamp(std::string_view text, int64_t& wall) const;
    bool parseTimestampTz(std::string_view text, int64_t& utc, int32_t& offset, uint16_t& abbrev);

    // --- as the server writes them.
    void formatDate(int32_t days, std::string& out) const {
        if (iso())
            valuetext::formatDate(days, out);
        else
            valuetext::formatDate(days, dates_, out);
    }
    void formatTimestamp(int64_t wall, std::string& out) const {
        if (iso())
            valuetext::formatTimestamp(wall, false, 0, out);
        else
            valuetext::formatTimestamp(wall, dates_, out);
    }
    void formatTimestampTz(int64_t utc, int32_t offset, uint16_t abbrev, std::string& out) const {
        const int64_t wall =
            isFinite(utc) ? utc + int64_t(offset) * valuetext::kMicrosPerSecond : utc;
        if (iso())
            valuetext::formatTimestamp(wall, true, offset, out);
        else
            valuetext::formatTimestampTz(wall, offset, abbrevs_[abbrev], dates_, out);
    }

    // The abbreviation with this number, and the number of an abbreviation
    // (added when new; 0 is the empty one). Numbers go up to kMaxAbbreviations.
    std::string_view abbreviation(uint16_t abbrev) const { return abbrevs_[abbrev]; }
    static constexpr uint16_t kMaxAbbreviations = 1 << 14;
    bool intern(std::string_view text, uint16_t& abbrev);

    // How often an abbreviation was looked up in the time zone database (not
    // in what was kept from earlier look-ups).
    size_t zoneLookups() const;

private:
    struct Zone;
    static bool isFinite(int64_t micros) {
        return micros != valuetext::kTimestampInfinity &&
               micros != valuetext::kTimestampMinusInfinity;
    }
    bool readStyledDate(std::string_view text, int32_t& days) const;
    bool readStyledTimestamp(std::string_view text, int64_t& wall) const;
    bool readStyledTimestampTz(std::string_view text, int64_t& utc, int32_t& offset,
                               uint16_t& abbrev);
    Zone& zone();

    SessionSettings settings_;
    valuetext::DateFormat dates_;
    std::vector<std::string> abbrevs_{std::string()};
    uint16_t lastAbbrev_ = 0;
    std::unique_ptr<Zone> zone_; // made at the first value that needs it
};
