// Helpers shared by the statement runners of execute.cpp and execute_topics.cpp.
#pragma once

#include "base/errors.h"
#include "base/statements.h"
#include "storage/catalog.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace taosemb {

int64_t nowMs();

// "db.name", as messages name a table.
std::string qualified(const std::string &db, const std::string &name);

// The table or super table named after FROM, with the columns and tags it offers.
struct FromTable {
    std::shared_ptr<Table> table;       // set for a table,
    std::shared_ptr<SuperTable> stable; // or for a super table
    const Schema *columns = nullptr;
    const Schema *tags = nullptr; // null for a table of no super table
};

Status findFrom(const Database &db, const std::string &name, FromTable &from);

// The output columns of "SELECT cols FROM" a table (with its super table's tags) or a super table.
Status projection(const Select &sel, const Schema &columns, const Schema *tags, std::vector<Source> &sources,
                  SchemaPtr &schema);

// Whether the sources are exactly the given number of columns, in order.
bool identity(const std::vector<Source> &sources, std::size_t columns);

SchemaPtr singleTextColumn(const char *name, int32_t length);
void addTextRow(Block &b, std::initializer_list<std::string_view> values);

} // namespace taosemb
