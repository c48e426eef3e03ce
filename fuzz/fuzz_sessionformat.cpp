// Dates and timestamps in one session's DateStyle and TimeZone (the first
// byte picks one of fuzzSession()'s), read as the server's text or parsed as
// the user's (the second byte picks type and reader): whatever reads formats
// to the server's text of it, and that text reads back to the same value, by
// the server's reader and (for what a user typed) by the user's.
#include "fuzzcheck.h"
#include "sessionformat.h"

namespace {

std::string context(const SessionFormat& f, std::string_view text, const std::string& out) {
    return f.settings().dateStyle.toStdString() + " / " + f.settings().timeZone.toStdString() +
           ": " + quotedInput(text) + " -> " + quotedInput(out);
}

// Dates and timestamps without a zone: the value, the server's text of it,
// and that text read by both readers.
template <typename T>
void roundTrip(SessionFormat& f, std::string_view text, bool user,
               bool (SessionFormat::*read)(std::string_view, T&) const,
               bool (SessionFormat::*parse)(std::string_view, T&) const,
               void (SessionFormat::*format)(T, std::string&) const) {
    T value = 0, back = 0, again = 0;
    if (!(f.*(user ? parse : read))(text, value)) return;
    std::string out;
    (f.*format)(value, out);
    FUZZ_CHECK((f.*read)(out, back) && back == value, context(f, text, out));
    FUZZ_CHECK((f.*parse)(out, again) && again == value, context(f, text, out));
}

// An instant comes back with the offset and the abbreviation it is shown with.
void timestampsTz(SessionFormat& f, std::string_view text, bool user) {
    int64_t utc = 0;
    int32_t offset = 0;
    uint16_t abbrev = 0;
    if (!(user ? f.parseTimestampTz(text, utc, offset, abbrev)
               : f.readTimestampTz(text, utc, offset, abbrev)))
        return;
    std::string out;
    f.formatTimestampTz(utc, offset, abbrev, out);
    const std::string shown(f.abbreviation(abbrev));
    const std::string where = context(f, text, out) + " (offset " + std::to_string(offset) + ")";

    int64_t backUtc = 0;
    int32_t backOffset = 0;
    uint16_t backAbbrev = 0;
    FUZZ_CHECK(f.readTimestampTz(out, backUtc, backOffset, backAbbrev) && backUtc == utc &&
                   backOffset == offset && f.abbreviation(backAbbrev) == shown,
               where);
    // The server may write an abbreviation the session's zone does not know;
    // users may type only those it does, so only what a user typed goes back.
    if (!user) return;
    backUtc = 0, backOffset = 0, backAbbrev = 0;
    FUZZ_CHECK(f.parseTimestampTz(out, backUtc, backOffset, backAbbrev) && backUtc == utc, where);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    SessionFormat format(fuzzSession(data[0]));
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool user = data[1] & 1;
    switch (data[1] / 2 % 3) {
    case 0:
        roundTrip(format, text, user, &SessionFormat::readDate, &SessionFormat::parseDate,
                  &SessionFormat::formatDate);
        break;
    case 1:
        roundTrip(format, text, user, &SessionFormat::readTimestamp, &SessionFormat::parseTimestamp,
                  &SessionFormat::formatTimestamp);
        break;
    case 2:
        timestampsTz(format, text, user);
        break;
    }
    return 0;
}
