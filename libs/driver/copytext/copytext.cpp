#include "copytext.h"

namespace copytext {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool octalDigit(char c) {
    return c >= '0' && c <= '7';
}

// Undoes the escapes of the value from `p` to its tab or `end`, writing at
// `out` (never past `p`). Returns where the value ended, or null when the
// row ends inside an escape. Reads as the server's COPY FROM does.
char* unescape(char* p, char* end, char*& out) {
    while (p < end && *p != '\t') {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        if (++p == end) return nullptr;
        const char c = *p++;
        switch (c) {
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'v': *out++ = '\v'; break;
        case 'x': {
            int value = p < end ? hexDigit(*p) : -1;
            if (value < 0) {
                *out++ = 'x';
                break;
            }
            ++p;
            if (p < end && hexDigit(*p) >= 0) value = value * 16 + hexDigit(*p++);
            *out++ = char(value);
            break;
        }
        default:
            if (octalDigit(c)) {
                int value = c - '0';
                for (int more = 0; more < 2 && p < end && octalDigit(*p); ++more)
                    value = value * 8 + (*p++ - '0');
                *out++ = char(value & 0xff);
            } else {
                *out++ = c; // \\ and any other escaped byte stand for themselves
            }
        }
    }
    return p;
}

} // namespace

bool splitRow(char* line, size_t len, quiva_cell* cells, size_t columns) {
    char* p = line;
    char* end = line + len;
    if (p < end && end[-1] == '\n') --end;
    // A row of no columns is an empty line.
    if (columns == 0) return p == end;
    for (size_t column = 0; column < columns; ++column) {
        if (column > 0) {
            if (p == end) return false; // fewer values than columns
            ++p;                        // the tab
        }
        char* const start = p;
        // Most values hold no escape: scanned once, left where they are.
        while (p < end && *p != '\t' && *p != '\\')
            ++p;
        char* out = p;
        if (p < end && *p == '\\') {
            if (p == start && end - p >= 2 && p[1] == 'N' && (end - p == 2 || p[2] == '\t')) {
                cells[column] = {nullptr, -1};
                p += 2;
                continue;
            }
            p = unescape(p, end, out);
            if (!p) return false;
        }
        *out = '\0'; // on the tab, the line break or the NUL after the row, or before them
        cells[column] = {start, static_cast<int64_t>(out - start)};
    }
    return p == end;
}

} // namespace copytext
