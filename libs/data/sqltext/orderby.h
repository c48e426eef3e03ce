// The default order of a result set, read from its statement's ORDER BY clause.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

struct TSortColumn {
    int column = 0; // index of the result column
    bool descending = false;
    bool nullsFirst =
        true; // nulls count as the lowest value unless NULLS FIRST/LAST says otherwise
};

// The result columns that the top-level ORDER BY clause of `statement` sorts by.
//
// Items may name a result column (plain names match without regard to case,
// quoted names exactly; a qualified name t.c matches by its last part) or give
// its number (1-based). ASC/ASCENDING, DESC/DESCENDING (any case), USING </>
// and NULLS FIRST/LAST are honoured. Parentheses, string literals, quoted
// identifiers, dollar quotes and comments are skipped, so an ORDER BY inside a
// subquery, a window or a literal does not count.
//
// Only the items before the first one that is not a result column (an
// expression, an unknown name, a column with COLLATE) are used: the rows come
// sorted by the whole list, so a stable sort by that leading part keeps the
// server's order among rows the client cannot tell apart, while sorting by the
// later items alone would contradict it. No usable leading item: empty.
std::vector<TSortColumn> orderByColumns(const QString& statement, const QStringList& resultColumns);
