// taos_print_row: one row as text.
//
// Values are separated by one blank: NULL as "NULL", BOOL as 1 or 0, integers in decimal,
// TIMESTAMP as its integer, VARCHAR/NCHAR as their bytes (length from the 2-byte prefix).
// FLOAT and DOUBLE as the client generation in use prints them (floatFormat()): the 3.3 series
// and older with %f ("1.500000", and 309 digits before the point for the largest double), newer
// clients with %.6g and %.15g. A NUL is written after the text, and the length without it is
// returned.
//
// Bound on the output, so a caller can size str from the row, the fields and taos_fetch_lengths:
// at most the sum over columns of (4 for a NULL value, else the text length for VARCHAR/NCHAR,
// else kMaxNumberText for any number, bool or timestamp), plus one blank per column, plus 1 for
// the NUL.
#include "capi/capi.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taosemb {

namespace {

FloatFormat processDefaultFloatFormat()
{
    static const FloatFormat format = [] {
        const char *v = std::getenv("HALVERN_TAOS_FLOAT_FORMAT");
        return v && std::strcmp(v, "general") == 0 ? FloatFormat::General : FloatFormat::Fixed;
    }();
    return format;
}

std::atomic<FloatFormat> g_floatFormat{processDefaultFloatFormat()};

} // namespace

FloatFormat floatFormat() { return g_floatFormat.load(std::memory_order_relaxed); }
void setFloatFormat(FloatFormat f) { g_floatFormat.store(f, std::memory_order_relaxed); }
void resetFloatFormat() { setFloatFormat(processDefaultFloatFormat()); }

} // namespace taosemb

namespace {

template <typename T> char *putInt(char *p, const void *v)
{
    T x;
    std::memcpy(&x, v, sizeof x);
    return std::to_chars(p, p + 24, x).ptr;
}

template <typename T> char *putReal(char *p, const void *v, int digits, taosemb::FloatFormat format)
{
    T x;
    std::memcpy(&x, v, sizeof x);
    if (format == taosemb::FloatFormat::Fixed)
        return p + std::snprintf(p, taosemb::kMaxNumberText + 1, "%f", double(x));
    return std::to_chars(p, p + 32, x, std::chars_format::general, digits).ptr;
}

} // namespace

int taosPrintRow(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    if (!str) return taosemb::err::InvalidParameters;
    *str = '\0';
    if (num_fields < 0 || (num_fields > 0 && (!row || !fields))) return taosemb::err::InvalidParameters;
    const taosemb::FloatFormat format = taosemb::floatFormat();
    char *p = str;
    for (int i = 0; i < num_fields; ++i) {
        if (i > 0) *p++ = ' ';
        const void *v = row[i];
        if (!v) {
            std::memcpy(p, "NULL", 4);
            p += 4;
            continue;
        }
        switch (fields[i].type) {
        case TSDB_DATA_TYPE_BOOL: *p++ = *static_cast<const int8_t *>(v) ? '1' : '0'; break;
        case TSDB_DATA_TYPE_TINYINT: p = putInt<int8_t>(p, v); break;
        case TSDB_DATA_TYPE_SMALLINT: p = putInt<int16_t>(p, v); break;
        case TSDB_DATA_TYPE_INT: p = putInt<int32_t>(p, v); break;
        case TSDB_DATA_TYPE_BIGINT:
        case TSDB_DATA_TYPE_TIMESTAMP: p = putInt<int64_t>(p, v); break;
        case TSDB_DATA_TYPE_UTINYINT: p = putInt<uint8_t>(p, v); break;
        case TSDB_DATA_TYPE_USMALLINT: p = putInt<uint16_t>(p, v); break;
        case TSDB_DATA_TYPE_UINT: p = putInt<uint32_t>(p, v); break;
        case TSDB_DATA_TYPE_UBIGINT: p = putInt<uint64_t>(p, v); break;
        case TSDB_DATA_TYPE_FLOAT: p = putReal<float>(p, v, 6, format); break;
        case TSDB_DATA_TYPE_DOUBLE: p = putReal<double>(p, v, 15, format); break;
        case TSDB_DATA_TYPE_VARCHAR:
        case TSDB_DATA_TYPE_NCHAR:
        case TSDB_DATA_TYPE_VARBINARY:
        case TSDB_DATA_TYPE_JSON:
        case TSDB_DATA_TYPE_GEOMETRY: {
            uint16_t len;
            std::memcpy(&len, static_cast<const char *>(v) - 2, sizeof len);
            std::memcpy(p, v, len);
            p += len;
            break;
        }
        default: break; // a type this server never produces: nothing to print
        }
    }
    *p = '\0';
    return static_cast<int>(p - str);
}
