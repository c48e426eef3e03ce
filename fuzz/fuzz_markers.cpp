// Parameter markers of any statement text: each name found is a colon and
// that name in the text, in the text's order, never starting with a colon
// (that would be a cast) nor holding a character that ends a marker; and a
// literal in front of the statement changes nothing, whatever other quotes it
// holds, its own quote doubled inside it.
#include "fuzzcheck.h"
#include "sqlstatement.h"

#include <QString>

namespace {

bool endsMarker(QChar c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u')' || c == u',' || c == u';';
}

std::string show(const QString& s) {
    return quotedInput(s.toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList names = sqlstatement::parameterMarkers(sql);

    qsizetype from = 0;
    for (const QString& name : names) {
        const qsizetype at = sql.indexOf(u':' + name, from);
        FUZZ_CHECK(at >= 0, show(sql) + " marker " + show(name));
        FUZZ_CHECK(!name.startsWith(u':'), show(sql) + " marker " + show(name));
        for (QChar c : name)
            FUZZ_CHECK(!endsMarker(c), show(sql) + " marker " + show(name));
        from = at + 1 + name.size();
    }

    // A closed literal, whatever it holds, hides its colons and leaves the
    // rest as it was: only its own quote ends it, and that quote doubled is
    // one quote inside it. (The blank keeps its closing quote from meeting a
    // quote at the start of the statement, which would read as doubled.)
    for (const QChar quote : {u'\'', u'"', u'`'}) {
        QString literal = sql;
        literal.replace(quote, QString(2, quote));
        const QStringList after =
            sqlstatement::parameterMarkers(quote + literal + quote + u' ' + sql);
        FUZZ_CHECK(after == names, show(sql) + " behind a literal in " + show(QString(quote)));
    }
    return 0;
}
