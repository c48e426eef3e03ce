/*
 * Turns a table name typed as text into a quoted identifier with a select in front of it, and
 * finds the named parameters of a statement. A name is cut into parts, each part is enclosed in
 * the caller's quote, and the parts are joined again with dots. The parameter scan is separate
 * from this: one pass over the text that remembers which quote it is inside. Nothing is kept
 * between calls.
 */
#include "sqlstatement.h"

namespace sqlstatement {
namespace {

bool isQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`');
}

bool endsPart(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char(' ') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n') || c == QLatin1Char('(') || c == QLatin1Char(',');
}

QStringList splitName(const QString& name) {
    QStringList parts;
    qsizetype i = 0;
    const qsizetype n = name.size();
    // A fourth part is never read: a.b.c.d gives a, b and c.
    while (parts.size() < 3) {
        QString part;
        if (i < n && isQuote(name[i])) {
            const QChar q = name[i++];
            // A quote that is never closed takes the rest of the name as its part.
            const qsizetype close = name.indexOf(q, i);
            const qsizetype end = close < 0 ? n : close;
            part = name.mid(i, end - i);
            i = close < 0 ? n : close + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !endsPart(name[i]))
                ++i;
            part = name.mid(start, i - start);
        }
        parts << part;
        // A name that ends in a dot gets an empty last part.
        if (i < n && name[i] == QLatin1Char('.'))
            ++i; // the next part follows
        else
            break; // anything else ends the name
    }
    return parts;
}

} // namespace

QString quotedTableName(const QString& tableName, const QString& quote) {
    if (quote.isEmpty())
        return tableName;
    QStringList quoted;
    for (QString part : splitName(tableName)) {
        // This must come before the enclosing quotes are added, or they would be doubled too.
        part.replace(quote, quote + quote);
        quoted << quote + part + quote;
    }
    return quoted.join(QLatin1Char('.'));
}

QString selectAllFrom(const QString& quotedName) {
    return QStringLiteral(" select * from ") + quotedName;
}

QString tableSelect(const QString& tableName, const QString& quote) {
    return selectAllFrom(quotedTableName(tableName, quote));
}

QStringList parameterMarkers(const QString& sql) {
    QStringList names;
    QChar open; // the quote of the literal the scan is in; null outside
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (!open.isNull()) {
            // Only the opening quote ends a literal, and that quote doubled is
            // one quote inside it: '"12:34"' and 'it''s :x' hold no marker.
            if (c == open) {
                if (i + 1 < n && sql[i + 1] == open)
                    ++i;
                else
                    open = QChar();
            }
        } else if (isQuote(c)) {
            open = c;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
                ++i; // "::" is a cast, not a marker
                continue;
            }
            // A colon right before a terminator or the end of the text gives an empty name, which
            // is listed as well.
            qsizetype end = i + 1;
            while (end < n) {
                const QChar e = sql[end];
                if (e == QLatin1Char(' ') || e == QLatin1Char('\r') || e == QLatin1Char('\n') ||
                    e == QLatin1Char(')') || e == QLatin1Char(',') || e == QLatin1Char(';'))
                    break;
                ++end;
            }
            // A name used twice is listed twice, so the list follows the markers by position.
            names << sql.mid(i + 1, end - i - 1);
            // The loop's own step then lands on the character that ended the name.
            i = end - 1;
        }
    }
    return names;
}

} // namespace sqlstatement
