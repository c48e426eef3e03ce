// Table names split and quoted. A quoted result always reads back, with a
// plain reader of quoted identifiers, as one to three parts taken from the
// name. And a name written from up to three chosen parts (bare where a part
// allows it, else in a quote character it does not hold, with a tail that
// must be dropped) reads back as exactly those parts, quote characters in
// them doubled and undone.
#include "fuzzcheck.h"
#include "sqlstatement.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace {

std::string show(const QString& s) {
    return quotedInput(s.toStdString());
}

// Identifiers enclosed in `q` with `q` doubled inside, joined by dots.
std::optional<QStringList> readQuoted(const QString& text, QChar q) {
    QStringList parts;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        if (i >= n || text[i] != q) return std::nullopt;
        ++i;
        QString part;
        for (;;) {
            if (i >= n) return std::nullopt;
            if (text[i] == q) {
                if (i + 1 < n && text[i + 1] == q) {
                    part += q;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            part += text[i++];
        }
        parts << part;
        if (i == n) return parts;
        if (text[i++] != u'.') return std::nullopt;
    }
}

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'' || c == u'`';
}

bool endsPart(QChar c) {
    return c == u'.' || c == u' ' || c == u'\r' || c == u'\n' || c == u'(' || c == u',';
}

// The part as the user may write it: bare when nothing in it ends a part and
// it does not open a quote, else in the first quote character it does not hold.
std::optional<QString> written(const QString& part, bool bare) {
    if (bare && !(part.size() && isQuote(part[0])) &&
        std::none_of(part.begin(), part.end(), endsPart))
        return part;
    for (QChar q : {u'"', u'\'', u'`'})
        if (!part.contains(q)) return q + part + q;
    return std::nullopt;
}

// The quote characters a driver may give.
const char16_t kQuotes[] = {u'"', u'`', u'\'', u'|'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const QChar quote = kQuotes[data[0] % 4];
    const uint8_t shape = data[1];
    const QString rest =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // Any name.
    const QString quoted = sqlstatement::quotedTableName(rest, quote);
    FUZZ_CHECK(sqlstatement::tableSelect(rest, quote) == " select * from " + quoted, show(rest));
    const std::optional<QStringList> read = readQuoted(quoted, quote);
    FUZZ_CHECK(read && read->size() >= 1 && read->size() <= 3, show(rest) + " -> " + show(quoted));
    for (const QString& part : *read)
        FUZZ_CHECK(rest.contains(part), show(rest) + " -> part " + show(part));
    FUZZ_CHECK(sqlstatement::quotedTableName(rest, QString()) == rest, show(rest));

    // A name written from chosen parts: the input split at NUL bytes, the
    // fourth and later parts left out of what must come back.
    const QStringList chosen = rest.split(QChar(0));
    QString name;
    const qsizetype count = std::min<qsizetype>(chosen.size(), 3);
    for (qsizetype k = 0; k < count; ++k) {
        const std::optional<QString> w = written(chosen[k], shape >> k & 1);
        if (!w) return 0; // holds every quote character: cannot be written
        name += (k ? "." : "") + *w;
    }
    if (chosen.size() > 3)
        name += ".dropped";
    else if (shape & 8)
        name += " as t(a, b)";
    const QString back = sqlstatement::quotedTableName(name, quote);
    const std::optional<QStringList> parts = readQuoted(back, quote);
    FUZZ_CHECK(parts && *parts == chosen.mid(0, count), show(name) + " -> " + show(back));
    return 0;
}
