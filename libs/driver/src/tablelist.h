// The table list as list_tables() hands it out, read from the answer to the
// list query (catalog.h): per table the name the user sees and the text that
// selects it in a FROM clause, and a sentence for the tables left out.
#pragma once

#include "listedtables.h"
#include "quiva_driver.h"

#include <libpq-fe.h>
#include <string>
#include <vector>

namespace morlin {

class TableList {
public:
    // Reads an answer to tablesQuery or plainTablesQuery, and tells `listed`
    // what it says of each table it lists.
    void take(const PGresult* answer, ListedTables& listed);
    void clear();
    // Valid until the next take() or clear().
    quiva_table_list handOut() const;

private:
    std::vector<std::string> names_;
    std::vector<std::string> fromTexts_;
    std::vector<const char*> namePointers_;
    std::vector<const char*> fromPointers_;
    std::string leftOut_;
};

} // namespace morlin
