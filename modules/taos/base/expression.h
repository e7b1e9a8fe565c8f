// Expressions of a statement as the parser reads them: WHERE conditions and select-list items.
//
// A plain tree of values. Names are folded as everywhere else (unquoted to lower case); literals
// keep views into the statement text, like every statement value, so an expression is used (or
// bound, see query/filter.h) while that text is alive. AND and OR hold all their operands in one
// node, so a long chain does not deepen the tree; the parser bounds the nesting of parentheses
// and NOTs, so code walking a tree recursively cannot exhaust the stack.
#pragma once

#include "base/literal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace taosemb {

enum class CompareOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Expr {
    enum Kind : uint8_t {
        Column,    // name: a column or tag of the FROM table
        TableName, // tbname
        Value,     // value: a literal, NOW [± durations] included
        Compare,   // args[0] op args[1]
        Between,   // args[0] [NOT] BETWEEN args[1] AND args[2]
        In,        // args[0] [NOT] IN (args[1], ...): args[1..] are values
        Like,      // args[0] [NOT] LIKE args[1]: args[1] is a string value
        IsNull,    // args[0] IS [NOT] NULL
        And,       // every one of args
        Or,        // any one of args
        Not,       // NOT args[0]
        Function,  // name(args): name in upper case; args may be one Star
        Star,      // the * of COUNT(*), FIRST(*), ...
    };
    Kind kind = Value;
    CompareOp op = CompareOp::Eq; // Compare
    bool negated = false;         // NOT BETWEEN, NOT IN, NOT LIKE, IS NOT NULL
    uint32_t pos = 0;             // byte offset in the statement, for messages
    std::string name;             // Column, Function
    Literal value;                // Value
    std::vector<Expr> args;
};

} // namespace taosemb
