// Checking statement literals against column types and encoding them as stored values.
#pragma once

#include "base/errors.h"
#include "storage/rowcodec.h"
#include "base/statements.h"

namespace taosemb {

// What NOW and timestamp literals mean in a statement: the instant it runs at, and the precision
// of the database it reads or writes.
struct TimeBase {
    int64_t nowNs = 0;
    Precision precision = Precision::Milli;

    // NOW in units of the precision.
    int64_t now() const { return nowNs / (1000000000 / unitsPerSecond(precision)); }
};

// Appends lit, converted to field's type, as the next slot of the row w is writing. Fails for a
// literal of the wrong type, a number out of the type's range, a text longer than the declared
// length or an impossible timestamp, with the INSERT form of the error near the literal in sql
// (the statement) and the reason the client library gives ("int data overflow", "invalid
// timestamp", ...); nothing is truncated or rounded into range.
bool putLiteral(RowWriter &w, const Field &field, const Literal &lit, const TimeBase &time, std::string_view sql,
                Status &status);

// The well-known binary form of a geometry's well-known text, as a GEOMETRY value is kept
// (POINT, LINESTRING, POLYGON, their MULTI forms, GEOMETRYCOLLECTION); false when the text is none.
bool geometryFromText(std::string_view text, std::string &wkb);

// Number of UTF-8 characters of s, or -1 when its bytes are not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF are not), as an NCHAR value is counted.
long utf8Length(std::string_view s);

// A literal as a message shows it: "-12", "'text'" (cut at 32 bytes, control bytes as '?').
std::string describeLiteral(const Literal &lit);

// The text of a string literal, its escapes resolved.
std::string literalString(const Literal &lit);

// The offset of a NOW literal in units of the precision; those finer are dropped. False when it
// does not fit 64 bits.
bool nowOffset(const Literal &lit, Precision precision, int64_t &offset);

// The timestamp a literal stands for in time's precision: an integer as it is, NOW [± offsets],
// or a date-time string. Offsets finer than the precision are dropped.
bool literalTimestamp(const Literal &lit, const TimeBase &time, int64_t &ts);

} // namespace taosemb
