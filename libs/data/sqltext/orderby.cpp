/*
 * Works out from the SQL text alone which result columns a statement's ORDER BY sorts by. The text
 * is split into tokens, reading starts after the last ORDER BY outside parentheses, and each
 * item's expression is looked up among the result columns. The parenthesis depth kept with each
 * token separates the statement's own clauses and commas from those of subqueries and calls.
 * Reading stops at the first item that can't be resolved, so the columns returned are the leading
 * ones of the sort, or none.
 */
#include "orderby.h"

namespace {

struct Token {
    // Quoted is kept apart from Word so that a column named "desc" or "limit" in double quotes is
    // never taken for the keyword.
    enum Kind { Word, Quoted, Number, Other } kind;
    QString text;
    int depth; // parenthesis depth at the token
};

bool isWordStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
// A dollar sign may continue a word but not start one, so a$b is one word and opens no
// dollar-quoted string.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Splits a statement into tokens, dropping white space and comments. Literals become single
// placeholder tokens, so an ORDER BY, comma or parenthesis inside one can't mislead the parser. An
// unterminated comment or literal runs to the end of the text.
std::vector<Token> tokenize(const QString& s) {
    std::vector<Token> out;
    int depth = 0;
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Past the end this gives a null character, which matches none of the characters tested for,
    // so looking ahead needs no bounds check.
    auto at = [&](qsizetype k) { return k < n ? s[k] : QChar(); };
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            int nest = 0; // comments nest in PostgreSQL
            while (i < n) {
                if (s[i] == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
                    ++nest;
                    i += 2;
                } else if (s[i] == QLatin1Char('*') && at(i + 1) == QLatin1Char('/')) {
                    i += 2;
                    if (--nest == 0) break;
                } else {
                    ++i;
                }
            }
        } else if (c == QLatin1Char('\'')) {
            // E'...' takes backslash escapes.
            const bool escapes =
                !out.empty() && out.back().kind == Token::Word &&
                out.back().text.compare(QLatin1String("e"), Qt::CaseInsensitive) == 0 && i > 0 &&
                s[i - 1].toLower() == QLatin1Char('e');
            // A doubled quote stays inside the literal, and with escapes on a backslash takes the
            // next character with it: E'a\'b' is one literal. At an unterminated literal i may end
            // beyond n, which the outer loop takes as the end.
            for (++i; i < n; ++i) {
                if (escapes && s[i] == QLatin1Char('\\')) {
                    ++i;
                } else if (s[i] == QLatin1Char('\'')) {
                    if (at(i + 1) != QLatin1Char('\'')) break;
                    ++i;
                }
            }
            ++i;
            out.push_back({Token::Other, QStringLiteral("'"), depth});
        } else if (c == QLatin1Char('"')) {
            QString name;
            for (++i; i < n; ++i) {
                if (s[i] == QLatin1Char('"')) {
                    if (at(i + 1) != QLatin1Char('"')) break;
                    ++i;
                }
                // Of a doubled quote only the second is added, so "a""b" gives the name a"b.
                name += s[i];
            }
            ++i;
            out.push_back({Token::Quoted, name, depth});
        } else if (c == QLatin1Char('$') && !at(i + 1).isDigit()) {
            // Looks for the closing dollar of an opening tag such as $$ or $fn$; the body then
            // runs to the next occurrence of that same tag. A parameter such as $1 doesn't come
            // here: it ends up as two tokens, $ and 1, and so can't pass for a column position.
            qsizetype k = i + 1;
            while (k < n && isWordChar(s[k]) && s[k] != QLatin1Char('$'))
                ++k;
            if (at(k) == QLatin1Char('$')) {
                const QString tag = s.mid(i, k - i + 1);
                const qsizetype end = s.indexOf(tag, k + 1);
                i = end < 0 ? n : end + tag.size();
                out.push_back({Token::Other, QStringLiteral("$"), depth});
            } else {
                out.push_back({Token::Other, QString(c), depth});
                ++i;
            }
        } else if (isWordStart(c)) {
            const qsizetype start = i;
            while (i < n && isWordChar(s[i]))
                ++i;
            out.push_back({Token::Word, s.mid(start, i - start), depth});
        } else if (c.isDigit() || (c == QLatin1Char('.') && at(i + 1).isDigit())) {
            const qsizetype start = i;
            while (i < n && (s[i].isDigit() || s[i] == QLatin1Char('.')))
                ++i;
            if (i < n && s[i].toLower() == QLatin1Char('e')) {
                ++i;
                if (at(i) == QLatin1Char('+') || at(i) == QLatin1Char('-')) ++i;
                while (i < n && s[i].isDigit())
                    ++i;
            }
            out.push_back({Token::Number, s.mid(start, i - start), depth});
        } else if (c == QLatin1Char('(')) {
            // An opening parenthesis carries the depth outside it and a closing one the depth
            // inside: in f(a) the depths are 0, 0, 1, 1.
            out.push_back({Token::Other, QString(c), depth++});
            ++i;
        } else if (c == QLatin1Char(')')) {
            out.push_back({Token::Other, QString(c), depth});
            --depth;
            ++i;
        } else if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('.') ||
                   c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char(':')) {
            out.push_back({Token::Other, QString(c), depth});
            ++i;
        } else {
            // Operators: a run of operator characters.
            static const QString ops = QStringLiteral("+-*/<>=~!@#%^&|`?");
            const qsizetype start = i;
            while (i < n && ops.contains(s[i]) &&
                   !(s[i] == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')) &&
                   !(s[i] == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')))
                ++i;
            // A character that no branch knows becomes a token of its own; without this step the
            // loop would never advance.
            if (i == start) ++i;
            out.push_back({Token::Other, s.mid(start, i - start), depth});
        }
    }
    return out;
}

bool isWord(const Token& t, const char* word) {
    return t.kind == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isPunct(const Token& t, const char* p) {
    return t.kind == Token::Other && t.text == QLatin1String(p);
}

// The result column an ORDER BY expression stands for, or -1.
int resultColumn(const std::vector<Token>& expr, const QStringList& columns) {
    if (expr.size() == 1 && expr[0].kind == Token::Number) {
        bool ok = false;
        // A bare number is a position counted from 1: 2 gives index 1. Zero, a number beyond the
        // columns and a fraction such as 1.5, which toInt refuses, give -1.
        const int k = expr[0].text.toInt(&ok);
        return ok && k >= 1 && k <= columns.size() ? k - 1 : -1;
    }
    // name, or qualified name: part (. part)*
    if (expr.empty() || expr.size() % 2 == 0) return -1;
    for (size_t k = 0; k < expr.size(); ++k) {
        const Token& t = expr[k];
        const bool ok =
            k % 2 ? isPunct(t, ".") : (t.kind == Token::Word || t.kind == Token::Quoted);
        if (!ok || t.depth != expr[0].depth) return -1;
    }
    // Only the last part is compared, so t.name finds the column name whatever its qualifier.
    // Quoted names must match exactly, others in any case, and of several matching columns the
    // first is taken.
    const Token& name = expr.back();
    for (int c = 0; c < columns.size(); ++c) {
        const bool match = name.kind == Token::Quoted
                               ? columns[c] == name.text
                               : columns[c].compare(name.text, Qt::CaseInsensitive) == 0;
        if (match) return c;
    }
    return -1;
}

} // namespace

std::vector<TSortColumn> orderByColumns(const QString& statement,
                                        const QStringList& resultColumns) {
    const std::vector<Token> tokens = tokenize(statement);
    size_t start = tokens.size();
    // The search doesn't stop at the first hit, so the last ORDER BY at depth 0 counts. One inside
    // a subquery or OVER (...) lies deeper and is passed over.
    for (size_t k = 0; k + 1 < tokens.size(); ++k)
        if (tokens[k].depth == 0 && isWord(tokens[k], "order") && isWord(tokens[k + 1], "by") &&
            tokens[k + 1].depth == 0)
            start = k + 2;

    std::vector<TSortColumn> out;
    size_t k = start;
    while (k < tokens.size()) {
        // One item: everything up to a comma or the end of the list at depth 0.
        std::vector<Token> item;
        for (; k < tokens.size(); ++k) {
            const Token& t = tokens[k];
            if (t.depth == 0 &&
                (isPunct(t, ",") || isPunct(t, ";") || isPunct(t, ")") || isWord(t, "limit") ||
                 isWord(t, "offset") || isWord(t, "fetch") || isWord(t, "for")))
                break;
            item.push_back(t);
        }
        // The expression ends at the first modifier.
        size_t m = 0;
        while (m < item.size() &&
               !(item[m].depth == 0 && (isWord(item[m], "asc") || isWord(item[m], "ascending") ||
                                        isWord(item[m], "desc") || isWord(item[m], "descending") ||
                                        isWord(item[m], "using") || isWord(item[m], "nulls"))))
            ++m;
        TSortColumn col;
        col.column = resultColumn(std::vector<Token>(item.begin(), item.begin() + qsizetype(m)),
                                  resultColumns);
        // An expression such as lower(b) has no result column to sort by. Later items only break
        // ties left by earlier ones, so none may be added once one is missing: a, lower(b), c
        // gives just a.
        if (col.column < 0) break;
        bool valid = true;
        bool nullsGiven = false;
        if (m < item.size()) {
            if (isWord(item[m], "desc") || isWord(item[m], "descending")) {
                col.descending = true;
                ++m;
            } else if (isWord(item[m], "asc") || isWord(item[m], "ascending")) {
                ++m;
            } else if (isWord(item[m], "using")) {
                valid =
                    m + 1 < item.size() && (isPunct(item[m + 1], "<") || isPunct(item[m + 1], ">"));
                col.descending = valid && isPunct(item[m + 1], ">");
                // This may step past the end of the item when the operator is missing, but valid
                // is false then and m isn't used to index again.
                m += 2;
            }
        }
        if (valid && m < item.size()) {
            // Exactly two words must remain, so any leftover token makes the item invalid and ends
            // the list before it.
            valid = m + 2 == item.size() && isWord(item[m], "nulls") &&
                    (isWord(item[m + 1], "first") || isWord(item[m + 1], "last"));
            if (valid) {
                col.nullsFirst = isWord(item[m + 1], "first");
                nullsGiven = true;
            }
            m = item.size();
        }
        if (!valid) break;
        if (!nullsGiven) col.nullsFirst = !col.descending; // nulls are the lowest value
        out.push_back(col);
        // Only a comma leads to another item; a semicolon or a keyword such as LIMIT ends the
        // clause.
        if (k >= tokens.size() || !isPunct(tokens[k], ",")) break;
        ++k;
    }
    return out;
}
