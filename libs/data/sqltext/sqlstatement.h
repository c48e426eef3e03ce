// Statement text rules of the SQL datasets, kept free of any connection.
#pragma once

#include <QString>
#include <QStringList>

namespace sqlstatement {

// " select * from " followed by the table name as a quoted identifier.
// The name splits at dots into at most three parts (catalogue, schema, table);
// a part ends at the next dot, blank, line break, "(" or ","; a part written
// in double, single or back quotes is taken without them; whatever follows a
// part that does not end at a dot is dropped. Each part is enclosed in
// `quote`, with every quote character inside it doubled so a name can never
// close its identifier early. With no quote character the name goes unchanged.
QString tableSelect(const QString& tableName, const QString& quote);

// " select * from " followed by a name already quoted (quotedTableName, or
// the text the table list gave to select a listed table): the one place that
// writes the table chain's statement.
QString selectAllFrom(const QString& quotedName);

// The table name as a quoted identifier (the part after " select * from ").
QString quotedTableName(const QString& tableName, const QString& quote);

// Parameter markers in order of the text. A single, double or back quote
// opens a literal that only the same quote closes; that quote doubled inside
// it does not close it. Outside a literal, a colon not followed by a second
// colon starts a marker whose name runs to the next blank, line break, ")",
// "," or ";" or the end. Two colons in a row are no marker. Comments, dollar
// quotes and backslash escapes are not recognised: a marker in a comment
// counts, and so does the colon of ":=" or of an array slice "[1:2]".
QStringList parameterMarkers(const QString& sql);

} // namespace sqlstatement
