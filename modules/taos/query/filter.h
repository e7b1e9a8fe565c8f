// WHERE conditions, bound to the layout of one table or super table and tested row by row.
//
// Use: parse the condition (an Expr, base/expression.h: comparisons = <> != < <= > >=, AND, OR,
// NOT, [NOT] BETWEEN, [NOT] IN, [NOT] LIKE, IS [NOT] NULL over columns, tags, the timestamp,
// tbname and literals), bind it once with Filter::bind to the columns and tags its rows carry,
// then call matches() for each row:
//
//     Filter f;
//     Status st = Filter::bind(*select.where, *table.columns, tagsOrNull, db.options.precision, f);
//     ...
//     if (f.matches(Filter::Row{rowWords, tagRowWords, tableName, nowInPrecision})) ...
//
// Binding resolves every name (a column first, then a tag; "tbname" is the row's table name),
// converts every literal to the type it is compared with (a timestamp literal, integer, date-time
// text or NOW ± offsets, in the precision given) and refuses what cannot be compared (LIKE on a
// number, an unknown name) with the error a statement reports. A text compared with a number
// (not a timestamp) is read as a number row by row, as the real server converts it: its leading
// integer digits against an integer or bool, a real against a real ("abc" is 0). NOW stays NOW:
// each call to matches() gives its value, so a filter kept for later rows (a topic's) reads NOW
// when the rows are written.
//
// A bound filter owns everything it needs: it does not refer to the statement text, the Expr or
// the schemas it was bound from, it can be copied and kept, and matches() changes nothing, so
// several threads may test rows against one filter at once.
//
// Logic is SQL's three-valued one: a comparison with NULL is unknown, NOT unknown is unknown, and
// a row matches only when the whole condition is true. LIKE is case-sensitive, '%' matches any run
// and '_' one byte (one character for NCHAR and tbname), '\%' and '\_' match themselves.
#pragma once

#include "base/errors.h"
#include "base/expression.h"
#include "base/types.h"
#include "storage/rowcodec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taosemb {

class Filter {
public:
    // One row to test.
    struct Row {
        const uint64_t *row = nullptr;  // encoded with the columns given to bind()
        const uint64_t *tags = nullptr; // encoded with the tags given to bind(); null when it has none
        std::string_view table;         // the row's table name
        int64_t now = 0;                // NOW in the precision given to bind()
    };

    // An empty filter matches every row.
    Filter() = default;

    // Binds condition to rows of `columns` with the tags `tags` (null: a table of no super table).
    static Status bind(const Expr &condition, const Schema &columns, const Schema *tags, Precision precision,
                       Filter &out);

    bool empty() const { return nodes_.empty(); }
    bool matches(const Row &r) const;

    // The value an operand refers to; public for the implementation's helpers.
    struct Operand {
        enum Kind : uint8_t { Column, Tag, TableName, Constant, Now } kind = Constant;
        ColType type = ColType::Null; // Column, Tag; for a Constant the kind of value it holds
        uint32_t index = 0;           // Column, Tag: the column's index; Constant text: into texts_
        bool null = false;            // Constant: NULL
        int64_t i = 0;                // Constant signed integer, bool, timestamp; Now: the offset
        uint64_t u = 0;               // Constant unsigned integer
        double d = 0;                 // Constant real
    };
    struct Node {
        Expr::Kind kind = Expr::And;
        CompareOp op = CompareOp::Eq;
        bool negated = false;
        bool characters = false;            // Like: '_' matches a UTF-8 character, not a byte
        bool realText = false;              // a text compared with an integer is read as a real
        std::vector<Operand> operands;      // Compare: 2, Between: 3, In: 1 + the list, Like: 2, IsNull: 1
        std::vector<uint32_t> children;     // And, Or, Not: indexes into nodes_
    };

private:
    // 0 false, 1 true, 2 unknown.
    uint8_t eval(uint32_t node, const Row &r) const;

    friend struct FilterBinder;
    std::vector<Node> nodes_; // nodes_[0] is the root
    std::vector<std::string> texts_;
    std::vector<ColType> columnTypes_;
    std::vector<ColType> tagTypes_;
    std::size_t fixedColumns_ = 0; // leading columns of fixed size: their slots sit at fixed offsets
    std::size_t fixedTags_ = 0;
};

} // namespace taosemb
