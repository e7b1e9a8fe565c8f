// Checking statement literals against column types and encoding them as stored values.
#pragma once

#include "base/errors.h"
#include "storage/rowcodec.h"
#include "base/statements.h"

namespace taosemb {

// Appends lit, converted to field's type, as the next slot of the row w is writing. Fails,
// naming the column, for a literal of the wrong type, a number out of the type's range, a text
// longer than the declared length or an impossible timestamp; nothing is truncated or rounded
// into range. nowMs is the value of NOW for the statement.
bool putLiteral(RowWriter &w, const Field &field, const Literal &lit, int64_t nowMs, Status &status);

// The timestamp a literal stands for (integer ms, NOW [+- offset], or a date-time string).
bool literalTimestamp(const Literal &lit, int64_t nowMs, int64_t &ts);

} // namespace taosemb
