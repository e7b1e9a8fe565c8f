// Statement values produced by the parser and run by the server.
//
// Literals keep views into the statement text (no copy per value); a statement is run while its
// text is alive. Names are already folded: unquoted names to lower case, back-quoted names as
// written.
#pragma once

#include "base/expression.h"
#include "base/literal.h"
#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace taosemb {

struct Name {
    std::string db;   // empty: the connection's current database
    std::string name;
};

struct ColumnDef {
    std::string name;
    ColType type = ColType::Null;
    int32_t length = 0;
};

// The options of CREATE DATABASE that mean something here, with the real server's defaults.
// Every other option the real dialect has is checked and then ignored.
struct DatabaseOptions {
    Precision precision = Precision::Milli;
    int32_t vgroups = 2;
    int32_t replica = 1;
    int32_t bufferMb = 256;
    int32_t durationMinutes = 10 * 1440;
    int64_t keepMinutes[3] = {3650 * 1440, 3650 * 1440, 3650 * 1440};
    int32_t walRetentionSeconds = 3600; // -1: keep everything
    int64_t walRetentionSizeKb = 0;     // -1: no limit
    std::string cacheModel = "none";
};

struct CreateDatabase {
    std::string name;
    bool ifNotExists = false;
    DatabaseOptions options;
};
struct DropDatabase { std::string name; bool ifExists = false; };
struct UseDatabase { std::string name; };
struct ShowDatabases {};
struct ShowCreateDatabase { std::string name; };
struct ShowTopics {};
struct ShowUsers {};
struct Describe { Name name; };
// SHOW [NORMAL | CHILD] [db.]TABLES [LIKE 'pattern'], SHOW [db.]STABLES [LIKE 'pattern'].
struct ShowTables {
    enum class Kind : uint8_t { All, Normal, Child };
    bool stables = false;
    Kind kind = Kind::All;
    std::string db;
    std::optional<Expr> like; // tbname LIKE 'pattern', the names to list
};

struct CreateStable {
    Name name;
    bool ifNotExists = false;
    std::vector<ColumnDef> columns;
    std::vector<ColumnDef> tags;
};

struct CreateTable {
    Name name;
    bool ifNotExists = false;
    std::vector<ColumnDef> columns;
};

struct CreateChildTable {
    Name name;
    bool ifNotExists = false;
    Name stable;
    std::vector<std::string> tagNames; // empty: all tags in order
    std::vector<Literal> tags;
    std::string_view text; // the whole statement, for messages that quote it
};

struct DropTable {
    Name name;
    bool ifExists = false;
    bool stable = false;
    bool quiet = false; // one of several dropped at once: the caller tells the vgroups
    std::vector<DropTable> more; // DROP TABLE a, [IF EXISTS] b, ...: the tables after the first
};

// One "t [USING st TAGS (...)] [(cols)] VALUES (...)..." part of an INSERT.
struct InsertTarget {
    Name table;
    bool tableParam = false;          // INSERT INTO ? ...: the name is bound (prepared statements)
    bool autoCreate = false;
    Name stable;
    std::vector<std::string> tagNames;
    std::vector<Literal> tags;
    std::vector<std::string> columns; // empty: all columns in order
    std::vector<Literal> values;      // all rows, flat
    std::vector<uint32_t> rowEnds;    // end index in values of each row
    std::vector<uint32_t> rowClose;   // where each row's ')' stands in the statement
    uint32_t nameEnd = 0;             // where the table's name ends in the statement
};

struct Select;

struct Insert {
    std::vector<InsertTarget> targets;
    // INSERT INTO t [(cols)] SELECT ...: the one target takes the query's rows.
    std::shared_ptr<const Select> select;
    std::string_view text; // the whole statement, for messages that quote it
};

// One item of a select list.
struct SelectItem {
    Expr expr;         // Star, Column, TableName or Function
    std::string text;  // the item as written: the output column's name unless aliased
    std::string alias; // AS alias; empty for none
};

struct Select {
    enum class Order : uint8_t { None, Ascending, Descending };

    bool distinct = false; // SELECT DISTINCT
    bool noFrom = false;   // SELECT of the system functions (SERVER_VERSION(), NOW(), ...) without FROM
    std::vector<SelectItem> items;
    Name from;
    std::optional<Expr> where;
    bool partitionByTable = false; // PARTITION BY tbname
    Order order = Order::None;     // ORDER BY orderBy [ASC | DESC]
    std::string orderBy;
    bool hasLimit = false;
    uint64_t limit = 0;
    uint64_t offset = 0;

    // The list is exactly "*".
    bool star() const { return items.size() == 1 && items.front().expr.kind == Expr::Star; }
};

struct CreateTopic {
    enum Kind : uint8_t { Query, Stable, Database };
    std::string name;
    bool ifNotExists = false;
    Kind kind = Query;
    Select select;          // Query: AS SELECT ...
    Name stable;            // Stable: AS STABLE st [WHERE where]
    std::optional<Expr> where;
    std::string db;         // Database: AS DATABASE db
    std::string selectText; // the statement after AS, as written
    std::string statement;  // the whole statement to its ';', lower case outside quotes (as the real server keeps it)
};

struct DropTopic { std::string name; bool ifExists = false; bool force = false; };

struct CreateUser { std::string name; std::string password; };
struct AlterUser { std::string name; std::string password; };
struct DropUser { std::string name; };

using Statement = std::variant<CreateDatabase, DropDatabase, UseDatabase, ShowDatabases, ShowCreateDatabase, ShowTopics,
                               ShowTables, CreateStable, CreateTable, CreateChildTable, DropTable,
                               Insert, Select, CreateTopic, DropTopic, CreateUser, AlterUser,
                               DropUser, ShowUsers, Describe>;

} // namespace taosemb
