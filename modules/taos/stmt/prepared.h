// A prepared statement of the client interface (taos_stmt_*): its text parsed once, with '?'
// parameter markers, and values bound to them as typed values, never written into any text.
//
// An INSERT's values are checked against the columns of their table (its shape, taken when the
// table is named) and encoded at once as stored rows; the rows of every table named since the
// last execute go to the server as one statement. A query's values become the literals of its
// parsed conditions, and the query runs as it stands. The steps follow the real client
// library's order (prepare, [set table name [and tags]], bind, add batch, execute): a step out
// of order is "Stmt API usage error", and as there, the first failure sticks to the statement
// (every step but a new prepare on 3.3.2 gives it again).
#pragma once

#include "base/errors.h"
#include "base/statements.h"
#include "server/server.h"
#include "taos.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace taosemb {

class Prepared {
public:
    explicit Prepared(SessionPtr session) : session_(std::move(session)) {}

    Status prepare(const char *sql, unsigned long length);
    Status setTableName(const char *name);
    Status setTags(const TAOS_MULTI_BIND *tags);
    // Values of the whole row or rows (column -1), or of one column (bind_single_param_batch).
    Status bind(const TAOS_MULTI_BIND *bind, int column);
    Status addBatch();
    // Runs it: an INSERT writes what was bound, a query leaves its rows in result.
    Status execute(QueryResult &result);

    // Whether it is an INSERT, as the real client tells before the statement is read.
    bool isInsert() const;
    Status paramCount(int &out);
    Status param(int index, int &type, int &bytes);
    // The fields the markers bind, tags or columns (taos_stmt_get_tag_fields, _col_fields).
    Status fields(bool tags, std::vector<TAOS_FIELD_E> &out);

    bool isQuery() const { return kind_ == Kind::Query; }

    int affected() const { return affected_; }         // since prepare
    int affectedOnce() const { return affectedOnce_; } // by the last execute
    // The first failure, which every later step but prepare repeats; 0 for none.
    int failed() const { return failure_.code; }

    // The wrapper's own refusals that stick as the statement's own do (a bind of the wrong
    // number of rows does not).
    Status stick(Status st);

private:
    enum class Step : int { Init = 1, Prepare, SetTableName, SetTags, FetchFields, Bind, BindColumn, AddBatch, Execute };
    enum class Kind { Unread, Insert, Query };

    // One column's values of bind_single_param_batch, copied until the row is whole.
    struct ColumnValues {
        int type = 0;
        int num = 0;
        uintptr_t width = 0;
        std::vector<char> data;
        std::vector<int32_t> lengths;
        std::vector<char> nulls;
        TAOS_MULTI_BIND view() const;
    };

    Status step(Step next);
    Status parse();
    Status needShape();
    Status shapeFor(const Name &table);
    Status encodeRows(const TAOS_MULTI_BIND *bind);
    Status bindQuery(const TAOS_MULTI_BIND *bind);
    void substitute(Expr &e) const;

    SessionPtr session_;
    std::string sql_;
    Step step_ = Step::Init;
    Status failure_;
    Kind kind_ = Kind::Unread;
    Statement parsed_;
    int params_ = 0;
    bool read_ = false;

    // INSERT: the target, its shape, and the rows bound per table since the last execute.
    InsertTarget *target_ = nullptr;
    Name table_;
    bool haveTable_ = false;
    InsertShape shape_;
    std::vector<int> valueOf_; // column -> value marker, -1 for none
    std::size_t given_ = 0;    // value markers of a row
    std::vector<bool> written_;
    std::vector<BoundWrite> batch_;
    std::map<std::string, std::size_t> batchIndex_; // "db.table" -> batch_
    std::size_t current_ = 0;
    std::vector<ColumnValues> columns_; // bind_single_param_batch, in column order
    int lastColumn_ = -1;
    bool nullTimestamp_ = false; // a row without its timestamp was bound since the last execute

    // A query: its markers' values, as literals, and the text each views (one per marker).
    std::vector<Literal> values_;
    std::vector<std::string> texts_;
    bool bound_ = false;

    int affected_ = 0;
    int affectedOnce_ = 0;
};

} // namespace taosemb
