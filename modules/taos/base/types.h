// Column types and field descriptions shared by every part of the server.
#pragma once

#include <cstdint>
#include <string>

namespace taosemb {

// Same codes as the client interface's TSDB_DATA_TYPE_* values.
enum class ColType : int8_t {
    Null = 0,
    Bool = 1,
    TinyInt = 2,
    SmallInt = 3,
    Int = 4,
    BigInt = 5,
    Float = 6,
    Double = 7,
    VarChar = 8,
    Timestamp = 9,
    NChar = 10,
    UTinyInt = 11,
    USmallInt = 12,
    UInt = 13,
    UBigInt = 14,
    Json = 15,      // tags only
    VarBinary = 16,
    Geometry = 20,
};

// Unit of a database's timestamps; same codes as the client interface's TSDB_TIME_PRECISION_*
// values (taos_result_precision).
enum class Precision : uint8_t { Milli = 0, Micro = 1, Nano = 2 };

// Units of one second in a precision: 1000, 1000000 or 1000000000.
inline int64_t unitsPerSecond(Precision p)
{
    return p == Precision::Milli ? 1000 : p == Precision::Micro ? 1000000 : 1000000000;
}

// The name a precision has in SQL: "ms", "us", "ns".
inline const char *precisionName(Precision p)
{
    return p == Precision::Milli ? "ms" : p == Precision::Micro ? "us" : "ns";
}

// The types stored as a length and bytes: VARCHAR, NCHAR, JSON, VARBINARY and GEOMETRY.
inline bool isText(ColType t)
{
    return t == ColType::VarChar || t == ColType::NChar || t == ColType::Json || t == ColType::VarBinary
           || t == ColType::Geometry;
}

// Bytes of a fixed-size value, 0 for text.
int fixedSize(ColType t);

// Type name as written in SQL ("INT UNSIGNED", "VARCHAR").
const char *typeName(ColType t);

// Longest declared length: the length of a stored text value must fit its 2-byte prefix.
constexpr int32_t kMaxVarCharLength = 16382;
constexpr int32_t kMaxNCharLength = 4095;   // characters; at most 4 bytes of UTF-8 each
constexpr int32_t kJsonBytes = 4095;        // the width of a JSON tag, and the longest JSON text
constexpr std::size_t kMaxNameLength = 64;  // table, column, database, topic and user names
constexpr int32_t kMaxTableNameWidth = 192; // the width of a table name column in what SHOW answers

struct Field {
    std::string name;
    ColType type = ColType::Null;
    int32_t length = 0; // declared n of VARCHAR(n), VARBINARY(n), GEOMETRY(n) (bytes) and NCHAR(n) (characters), else 0

    // Bytes the client sees in TAOS_FIELD.bytes, as the real client reports them: the type size,
    // n for VARCHAR(n), VARBINARY(n) and GEOMETRY(n), n (characters, not bytes) for NCHAR(n), and
    // 4095 for JSON. An NCHAR value arrives as UTF-8 of up to 4 bytes a character, so its text may
    // be longer than bytes().
    int32_t bytes() const
    {
        if (type == ColType::Json) return kJsonBytes;
        if (isText(type)) return length;
        return fixedSize(type);
    }
};

} // namespace taosemb
