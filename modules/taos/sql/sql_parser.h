// Parser of one SQL statement into a statement value.
#pragma once

#include "base/errors.h"
#include "base/statements.h"

#include <string_view>

namespace taosemb {

// Parses sql (one statement, an optional trailing ';'). Fails with a SyntaxError (or
// InvalidValue/InvalidSchema for literals and declarations the grammar accepts but that cannot
// be right, such as VARCHAR(0) or an integer beyond 64 bits) whose message names the problem and
// its byte position, or with Unsupported, naming a construct of the real dialect this library
// does not run ("INTERVAL is not supported by the embedded library"). Conditions nest at most 64
// deep, so no input can exhaust the stack.
Status parseStatement(std::string_view sql, Statement &out);

// The same for a prepared statement: a '?' where a value or an INSERT's table name may stand is
// a parameter marker (Literal::Param, numbered in the order written; an INSERT target's
// tableParam). params counts them.
Status parsePrepared(std::string_view sql, Statement &out, int &params);

// Parses 'YYYY-MM-DD HH:MM:SS[.f]' (a 'T' may replace the blank; a fraction of 1 to 9 digits,
// those finer than the precision dropped; an optional 'Z' or +HH:MM zone, UTC without one) as
// units of the precision since the epoch. Returns false for anything else, including impossible
// dates and instants the precision cannot hold.
bool parseDateTime(std::string_view text, Precision precision, int64_t &out);

} // namespace taosemb
