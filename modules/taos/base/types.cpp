// Sizes and names of the column types.
#include "base/types.h"

namespace taosemb {

int fixedSize(ColType t)
{
    switch (t) {
    case ColType::Bool:
    case ColType::TinyInt:
    case ColType::UTinyInt: return 1;
    case ColType::SmallInt:
    case ColType::USmallInt: return 2;
    case ColType::Int:
    case ColType::UInt:
    case ColType::Float: return 4;
    case ColType::BigInt:
    case ColType::UBigInt:
    case ColType::Double:
    case ColType::Timestamp: return 8;
    // Covers ColType::Null as well as the text types, so a result of 0 does not prove that a type
    // is text; isText() decides that. A new fixed-size type needs its own case above, or it
    // silently gets size 0.
    default: return 0;
    }
}

const char *typeName(ColType t)
{
    // Without a default, a compiler that checks switches over enums can report a ColType that has
    // no name here.
    switch (t) {
    case ColType::Null: return "NULL";
    case ColType::Bool: return "BOOL";
    case ColType::TinyInt: return "TINYINT";
    case ColType::SmallInt: return "SMALLINT";
    case ColType::Int: return "INT";
    case ColType::BigInt: return "BIGINT";
    case ColType::Float: return "FLOAT";
    case ColType::Double: return "DOUBLE";
    case ColType::VarChar: return "VARCHAR";
    case ColType::Timestamp: return "TIMESTAMP";
    case ColType::NChar: return "NCHAR";
    case ColType::UTinyInt: return "TINYINT UNSIGNED";
    case ColType::USmallInt: return "SMALLINT UNSIGNED";
    case ColType::UInt: return "INT UNSIGNED";
    case ColType::UBigInt: return "BIGINT UNSIGNED";
    case ColType::Json: return "JSON";
    case ColType::VarBinary: return "VARBINARY";
    case ColType::Geometry: return "GEOMETRY";
    }
    // Reached by a value that is no enumerator, such as 17 cast to ColType, so callers get a
    // printable string and never null.
    return "?";
}

} // namespace taosemb
