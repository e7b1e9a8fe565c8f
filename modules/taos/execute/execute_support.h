// Helpers shared by the statement runners of execute.cpp and execute_topics.cpp.
#pragma once

#include "base/errors.h"
#include "base/statements.h"
#include "query/select.h"
#include "storage/catalog.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace taosemb {

// The current instant, in nanoseconds and in milliseconds since the epoch.
int64_t nowNs();
int64_t nowMs();

// "db.name", as messages name a table.
std::string qualified(const std::string &db, const std::string &name);

// A query's table or database that is not there, as the real server says it: "Fail to get table
// info, error: <the code's text>", with the code itself on the 3.3.6 line and 0x80002662 on 3.3.2.
Status tableInfoFailure(const Status &st);

// Which value of an INSERT's row goes to which column (valueOf[column]: the value's index, -1 for
// none) for its column list (empty: every column in order), and how many values a row has.
Status mapColumns(const Schema &cols, const std::vector<std::string> &names, std::vector<int> &valueOf,
                  std::size_t &given);

SchemaPtr singleTextColumn(const char *name, int32_t length);
void addTextRow(Block &b, std::initializer_list<std::string_view> values);

} // namespace taosemb
