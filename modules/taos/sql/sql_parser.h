// Parser of one SQL statement into a statement value.
#pragma once

#include "base/errors.h"
#include "base/statements.h"

#include <string_view>

namespace taosemb {

// Parses sql (one statement, an optional trailing ';'). Fails with a SyntaxError (or
// InvalidValue/InvalidSchema for literals and declarations the grammar accepts but that cannot
// be right, such as VARCHAR(0) or an integer beyond 64 bits) whose message names the problem and
// its byte position. The parser never recurses, so nesting cannot exhaust the stack.
Status parseStatement(std::string_view sql, Statement &out);

// Parses 'YYYY-MM-DD HH:MM:SS[.f]' (fraction of 1 to 3 digits) as UTC milliseconds since the
// epoch. Returns false for anything else, including impossible dates.
bool parseDateTime(std::string_view text, int64_t &ms);

} // namespace taosemb
