// taos_print_row and taos_print_row_with_size: one row as text.
//
// Values are separated by one blank: NULL as "NULL", BOOL as 1 or 0, integers in decimal,
// TIMESTAMP as its integer in the database's precision, VARCHAR, NCHAR and GEOMETRY as their
// bytes (length from the 2-byte prefix), VARBINARY as "\x" and two upper-case hex digits a byte,
// JSON as nothing. FLOAT and DOUBLE as the client version in use prints them (floatFormat()):
// 3.3.2 with %f ("1.500000", and 309 digits before the point for the largest double), the 3.3.6
// line with %.6g and %.15g. A NUL is written after the text, and the length
// without it is returned; taos_print_row_with_size stops where its buffer ends, cutting the text
// there, and still ends it with a NUL.
//
// Bound on the output of taos_print_row, so a caller can size str from the row, the fields and
// taos_fetch_lengths: at most the sum over columns of (4 for a NULL value, else 2 + 2 x the
// length for VARBINARY, the length for the other types stored as text, kMaxNumberText for any
// number, bool or timestamp), plus one blank per column, plus 1 for the NUL.
#include "base/version.h"
#include "capi/capi.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taosemb {

namespace {

// The setting HALVERN_TAOS_FLOAT_FORMAT ("general" or "fixed") overrides the version's form;
// kFollowVersion: none given.
constexpr int kFollowVersion = -1;

int processFloatOverride()
{
    static const int format = [] {
        const char *v = std::getenv("HALVERN_TAOS_FLOAT_FORMAT");
        if (v && std::strcmp(v, "general") == 0) return int(FloatFormat::General);
        if (v && std::strcmp(v, "fixed") == 0) return int(FloatFormat::Fixed);
        return kFollowVersion;
    }();
    return format;
}

std::atomic<int> g_floatOverride{processFloatOverride()};

} // namespace

FloatFormat floatFormat()
{
    const int o = g_floatOverride.load(std::memory_order_relaxed);
    if (o != kFollowVersion) return FloatFormat(o);
    return answersAs332() ? FloatFormat::Fixed : FloatFormat::General;
}
void setFloatFormat(FloatFormat f) { g_floatOverride.store(int(f), std::memory_order_relaxed); }
void resetFloatFormat() { g_floatOverride.store(processFloatOverride(), std::memory_order_relaxed); }

} // namespace taosemb

namespace {

// Where a row's text goes: the whole text (Bounded false: the caller sized the buffer), or at most
// up to end (Bounded true: the byte kept for the NUL).
template <bool Bounded> struct Out {
    char *p;
    char *end;

    bool full() const { return Bounded && p == end; }
    void put(char c)
    {
        if (!full()) *p++ = c;
    }
    void put(const void *s, std::size_t n)
    {
        if (Bounded) n = std::min(n, static_cast<std::size_t>(end - p));
        std::memcpy(p, s, n);
        p += n;
    }
    // A number formatted by write(char *at) -> end of what it wrote, at most kMaxNumberText bytes.
    template <typename Write> void number(Write write)
    {
        if (!Bounded) {
            p = write(p);
            return;
        }
        char text[taosemb::kMaxNumberText + 1];
        put(text, static_cast<std::size_t>(write(text) - text));
    }
    void hex(const unsigned char *v, std::size_t n)
    {
        static const char digits[] = "0123456789ABCDEF";
        put('\\');
        put('x');
        for (std::size_t i = 0; i < n && !full(); ++i) {
            put(digits[v[i] >> 4]);
            put(digits[v[i] & 15]);
        }
    }
};

template <typename T> auto integer(const void *v)
{
    T x;
    std::memcpy(&x, v, sizeof x);
    return [x](char *at) { return std::to_chars(at, at + 24, x).ptr; };
}

template <typename T> auto real(const void *v, int digits, taosemb::FloatFormat format)
{
    T x;
    std::memcpy(&x, v, sizeof x);
    return [x, digits, format](char *at) {
        if (format == taosemb::FloatFormat::Fixed) return at + std::snprintf(at, taosemb::kMaxNumberText + 1, "%f", double(x));
        return std::to_chars(at, at + 32, x, std::chars_format::general, digits).ptr;
    };
}

template <bool Bounded> int printRow(Out<Bounded> out, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    const taosemb::FloatFormat format = taosemb::floatFormat();
    char *const start = out.p;
    for (int i = 0; i < num_fields && !out.full(); ++i) {
        if (i > 0) out.put(' ');
        const void *v = row[i];
        if (!v) {
            out.put("NULL", 4);
            continue;
        }
        switch (fields[i].type) {
        case TSDB_DATA_TYPE_BOOL: out.put(*static_cast<const int8_t *>(v) ? '1' : '0'); break;
        case TSDB_DATA_TYPE_TINYINT: out.number(integer<int8_t>(v)); break;
        case TSDB_DATA_TYPE_SMALLINT: out.number(integer<int16_t>(v)); break;
        case TSDB_DATA_TYPE_INT: out.number(integer<int32_t>(v)); break;
        case TSDB_DATA_TYPE_BIGINT:
        case TSDB_DATA_TYPE_TIMESTAMP: out.number(integer<int64_t>(v)); break;
        case TSDB_DATA_TYPE_UTINYINT: out.number(integer<uint8_t>(v)); break;
        case TSDB_DATA_TYPE_USMALLINT: out.number(integer<uint16_t>(v)); break;
        case TSDB_DATA_TYPE_UINT: out.number(integer<uint32_t>(v)); break;
        case TSDB_DATA_TYPE_UBIGINT: out.number(integer<uint64_t>(v)); break;
        case TSDB_DATA_TYPE_FLOAT: out.number(real<float>(v, 6, format)); break;
        case TSDB_DATA_TYPE_DOUBLE: out.number(real<double>(v, 15, format)); break;
        case TSDB_DATA_TYPE_VARCHAR:
        case TSDB_DATA_TYPE_NCHAR:
        case TSDB_DATA_TYPE_GEOMETRY:
        case TSDB_DATA_TYPE_VARBINARY: {
            uint16_t len;
            std::memcpy(&len, static_cast<const char *>(v) - 2, sizeof len);
            if (fields[i].type == TSDB_DATA_TYPE_VARBINARY) out.hex(static_cast<const unsigned char *>(v), len);
            else out.put(v, len);
            break;
        }
        default: break; // JSON, and a type this server never produces: nothing to print
        }
    }
    *out.p = '\0';
    return static_cast<int>(out.p - start);
}

bool validArguments(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    return str && num_fields >= 0 && (num_fields == 0 || (row && fields));
}

} // namespace

int taosPrintRow(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    if (str) *str = '\0';
    if (!validArguments(str, row, fields, num_fields)) return taosemb::err::InvalidParameters;
    return printRow(Out<false>{str, nullptr}, row, fields, num_fields);
}

int taosPrintRowWithSize(char *str, uint32_t size, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    if (str && size > 0) *str = '\0';
    if (!validArguments(str, row, fields, num_fields)) return taosemb::err::InvalidParameters;
    if (size == 0) return 0; // not even room for the NUL
    return printRow(Out<true>{str, str + size - 1}, row, fields, num_fields);
}
