#include "RowTextBound.h"

#include <cstring>

namespace HalvernInternal {

namespace {

// Longest text a client library prints for one number, bool or timestamp: the 3.3 series and
// older print DOUBLE with %f, so the largest negative double is a sign, 309 digits, a point and
// six decimals (317 characters); newer ones need far less.
constexpr size_t kNumberTextBound = 320;

enum class TextKind { Number, Text, Other };

// What bounds the text of a column's values: a number bound for numbers, bools and
// timestamps, the value's length for text, both for DECIMAL and types this code does not know.
TextKind textKind(int8_t type)
{
    switch (type) {
    case TSDB_DATA_TYPE_NULL:
    case TSDB_DATA_TYPE_BOOL:
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_FLOAT:
    case TSDB_DATA_TYPE_DOUBLE:
    case TSDB_DATA_TYPE_TIMESTAMP:
    case TSDB_DATA_TYPE_UTINYINT:
    case TSDB_DATA_TYPE_USMALLINT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_UBIGINT:
        return TextKind::Number;
    case TSDB_DATA_TYPE_VARCHAR:
    case TSDB_DATA_TYPE_NCHAR:
    case TSDB_DATA_TYPE_JSON:
    case TSDB_DATA_TYPE_VARBINARY:
    case TSDB_DATA_TYPE_BLOB:
    case TSDB_DATA_TYPE_MEDIUMBLOB:
    case TSDB_DATA_TYPE_GEOMETRY:
        return TextKind::Text;
    default:
        return TextKind::Other;
    }
}

} // namespace

void RowTextBound::reset(const TAOS_FIELD *fields, int numFields)
{
    fixed = 1;
    declared = 1;
    sizedColumns.clear();
    columns.clear();
    for (int i = 0; i < numFields; ++i) {
        columns.push_back(columnKey(fields[i]));
        const TextKind kind = textKind(fields[i].type);
        fixed += 1;
        if (kind != TextKind::Text)
            fixed += kNumberTextBound;
        if (kind != TextKind::Number)
            sizedColumns.push_back(i);
        if (declared == 0)
            continue;
        const int width = fields[i].bytes > 0 ? fields[i].bytes : 0;
        switch (fields[i].type) {
        case TSDB_DATA_TYPE_VARCHAR:
        case TSDB_DATA_TYPE_VARBINARY:
        case TSDB_DATA_TYPE_GEOMETRY:
            declared += 1 + textBound(size_t(width));
            break;
        case TSDB_DATA_TYPE_NCHAR:
            declared += 1 + textBound(4 * size_t(width));
            break;
        default:
            declared = kind == TextKind::Number ? declared + 1 + kNumberTextBound : 0;
            break;
        }
    }
}

const char *rowTextForCallback(const char *buf, int printed, size_t need, std::string &withNuls)
{
    const size_t length = size_t(printed) < need ? size_t(printed) : need - 1;
    if (!std::memchr(buf, '\0', length))
        return buf;
    withNuls.clear();
    for (size_t i = 0; i < length; ++i) {
        if (buf[i] == '\0')
            withNuls += "\\0";
        else
            withNuls += buf[i];
    }
    return withNuls.c_str();
}

} // namespace HalvernInternal
