// SELECT over the catalog: the table a statement reads, its output columns, and running it.
//
// What runs: a select list of *, columns, tags and tbname, or of the aggregates COUNT(*),
// COUNT(col), SUM, AVG, MIN, MAX, FIRST, LAST and LAST_ROW (FIRST, LAST and LAST_ROW also of *);
// WHERE (query/filter.h); PARTITION BY tbname, with tbname and tags beside the aggregates;
// ORDER BY the timestamp column, ascending or descending; LIMIT n [OFFSET m] and LIMIT m, n.
// What the real server would answer and this library cannot is refused as not supported by the
// embedded library, never answered differently.
#pragma once

#include "base/errors.h"
#include "base/statements.h"
#include "storage/catalog.h"
#include "storage/rowcodec.h"

#include <memory>
#include <string>
#include <vector>

namespace taosemb {

// The table or super table named after FROM, with the columns and tags it offers.
struct FromTable {
    std::shared_ptr<Table> table;       // set for a table,
    std::shared_ptr<SuperTable> stable; // or for a super table
    const Schema *columns = nullptr;
    const Schema *tags = nullptr;       // null for a table of no super table
};

// Finds `name` among db's tables and super tables ("Table does not exist: name" otherwise).
Status findFrom(const Database &db, const std::string &name, FromTable &from);

// The columns of a select list of * and names (columns or tags) over `from`, as sources and their
// schema. "*" gives the data columns, followed by the tags when withTags is set and FROM is a super
// table. Anything else in the list is refused.
Status projection(const Select &sel, const FromTable &from, bool withTags, std::vector<Source> &sources,
                  SchemaPtr &schema);

// Whether sources are exactly the first `columns` columns in order (rows can be copied as stored).
bool identity(const std::vector<Source> &sources, std::size_t columns);

// Runs sel over db; nowNs is the statement's instant. Fills out (schema, rows and the database's
// precision) or fails leaving it empty.
Status runSelect(const Database &db, const Select &sel, int64_t nowNs, Block &out);

} // namespace taosemb
