// "zel db --import": a CSV or TSV file into a table.
#ifndef ZEL_CLI_DB_IMPORT_H
#define ZEL_CLI_DB_IMPORT_H

#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <string>

namespace zelcli {

// Imports file ("-" for standard input) into table, as the sqlite3 shell's
// .import does: a table that does not exist yet is created from the first
// row, which names its columns (all TEXT); into an existing table every row
// is data. A row whose field count differs from the table's is an error.
// All rows go in one transaction, so a failure leaves the table as it was.
// tsv reads tab-separated fields with \t \n \r \\ escapes instead of CSV.
// Returns false after printing why on standard error.
bool importFile(zel::dbaccess::SQLiteUtilDB& db, const std::string& file, const std::string& table, bool tsv);

// The name as an SQL identifier: in double quotes, inner ones doubled.
std::string quoteIdentifier(const std::string& name);

}  // namespace zelcli

#endif  // ZEL_CLI_DB_IMPORT_H
