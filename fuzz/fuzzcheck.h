// What the fuzz targets share: how a broken property is reported, and the
// session settings values are read in.
#pragma once

#include "sessionsettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Says which property broke and on what, then aborts: libFuzzer keeps the input.
[[noreturn]] inline void fuzzFail(const char* property, std::string_view detail) {
    std::fprintf(stderr, "\nproperty broken: %s\n  on: %.*s\n", property, int(detail.size()),
                 detail.data());
    std::abort();
}

// `detail` (a std::string) is only built when the check fails.
#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition)) fuzzFail(#condition, detail);                                            \
    } while (0)

// Every DateStyle with both field orders, in UTC, a zone with daylight saving
// and a POSIX zone of one fixed offset; `pick` (an input byte) chooses one.
inline SessionSettings fuzzSession(uint8_t pick) {
    static const char* const styles[] = {"ISO, MDY",    "ISO, DMY",      "SQL, MDY",
                                         "SQL, DMY",    "Postgres, MDY", "Postgres, DMY",
                                         "German, MDY", "German"};
    static const char* const zones[] = {"UTC", "Europe/Berlin", "<+0530>-05:30"};
    SessionSettings s;
    s.dateStyle = styles[pick % 8];
    s.timeZone = zones[pick / 8 % 3];
    return s;
}

// The input as text, for messages.
inline std::string quotedInput(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}
