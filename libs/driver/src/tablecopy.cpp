#include "tablecopy.h"

#include "catalog.h"
#include "connection.h"

#include <algorithm>
#include <iterator>
#include <strings.h>

namespace morlin {
namespace {

// A catalogue query with its parameters written in as literals: a simple
// query takes none. The queries are the driver's own, with no other "$"
// and no line break inside a literal: on one line, the load is one line of
// the server's statement log.
std::string inlined(const char* sql, const std::vector<std::string>& literals) {
    std::string out;
    for (const char* p = sql; *p; ++p) {
        if (*p == '$' && p[1] >= '1' && p[1] <= '9' && size_t(p[1] - '1') < literals.size()) {
            out += literals[size_t(p[1] - '1')];
            ++p;
        } else {
            out += *p == '\n' ? ' ' : *p;
        }
    }
    return out;
}

std::string literal(PGconn* pg, const std::string& text) {
    const CopyRow quoted(PQescapeLiteral(pg, text.data(), text.size()));
    // Only out of memory (the text is the driver's own UTF-8).
    if (!quoted) throw std::bad_alloc();
    return quoted.get();
}

} // namespace

std::vector<CopyStep> tableCopySteps(bool inBlock, bool own) {
    std::vector<CopyStep> steps;
    if (!inBlock) {
        // Before the rows: their failure then undoes nothing of the select's
        // (a view may call a function that writes), which runs again alone.
        steps.push_back(CopyStep::Description);
        if (own) steps.insert(steps.end(), {CopyStep::Indexes, CopyStep::Columns});
        steps.insert(steps.end(), {CopyStep::Rows, CopyStep::End});
        return steps;
    }
    // After the rows, under the savepoint: their failure is rolled back to
    // it, and the rows stand.
    steps = {CopyStep::Description, CopyStep::Rows};
    if (own) steps.insert(steps.end(), {CopyStep::Savepoint, CopyStep::Indexes,
                                        CopyStep::Columns, CopyStep::Release});
    return steps;
}

bool ownStep(CopyStep step) {
    return step != CopyStep::Description && step != CopyStep::Rows && step != CopyStep::End;
}

bool copyTextSplits(PGconn* pg) {
    const char* encoding = PQparameterStatus(pg, "client_encoding");
    if (!encoding) return false;
    static const char* const embedding[] = {"SJIS", "SHIFT_JIS_2004", "BIG5", "GBK",
                                            "UHC",  "GB18030",        "JOHAB"};
    return std::none_of(std::begin(embedding), std::end(embedding),
                        [&](const char* name) { return strcasecmp(encoding, name) == 0; });
}

std::string tableCopyText(PGconn* pg, const std::string& select, const std::string& table,
                          const std::vector<CopyStep>& steps) {
    const std::string name = literal(pg, table);
    std::string text;
    for (const CopyStep step : steps) {
        if (!text.empty()) text += "; ";
        switch (step) {
        case CopyStep::Description:
            text += select + " limit 0";
            break;
        case CopyStep::Savepoint:
            text += kOwnSavepoint;
            break;
        case CopyStep::Indexes:
            text += inlined(indexesQuery, {name});
            break;
        case CopyStep::Columns:
            text += inlined(tableColumnsQuery.c_str(), {name});
            break;
        case CopyStep::Release:
            text += kOwnRelease;
            break;
        case CopyStep::Rows:
            text += "copy (" + select + ") to stdout";
            break;
        case CopyStep::End:
            text += "select";
            break;
        }
    }
    return text;
}

} // namespace morlin
