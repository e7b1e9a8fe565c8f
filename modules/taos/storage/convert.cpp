// Literal to stored value conversion with range and type checks.
#include "storage/convert.h"

#include "sql/sql_lexer.h"
#include "sql/sql_parser.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace taosemb {

std::string describeLiteral(const Literal &lit)
{
    switch (lit.kind) {
    case Literal::Integer: return (lit.negative ? "-" : "") + std::string(lit.text);
    case Literal::Decimal: return std::string(lit.text);
    case Literal::String: {
        std::string s = "'" + std::string(lit.text.substr(0, 32)) + (lit.text.size() > 32 ? "...'" : "'");
        for (char &c : s) {
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        return s;
    }
    case Literal::Bool: return lit.boolean ? "true" : "false";
    case Literal::Null: return "NULL";
    case Literal::Now: return "NOW";
    }
    return "?";
}

std::string literalString(const Literal &lit)
{
    Token t;
    t.kind = Tok::String;
    t.escaped = lit.escaped;
    t.text = lit.text;
    return unescapeString(t);
}

namespace {

// The type as the reasons of the INSERT form name it: "int", "unsigned tinyint", "binary".
std::string reasonName(ColType t)
{
    switch (t) {
    case ColType::UTinyInt: return "unsigned tinyint";
    case ColType::USmallInt: return "unsigned smallint";
    case ColType::UInt: return "unsigned int";
    case ColType::UBigInt: return "unsigned bigint";
    case ColType::VarChar: return "binary";
    default: break;
    }
    std::string name = typeName(t);
    for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

// The real parser quotes a text value alone, a number or keyword with the rest of the statement.
bool refuse(const Literal &lit, std::string_view sql, const std::string &reason, Status &st)
{
    st = lit.kind == Literal::String ? insertValueError(lit.text, reason) : insertSyntaxError(sql, lit.pos, reason);
    return false;
}

// A literal of a type the column does not take.
bool wrongType(const Field &f, const Literal &lit, std::string_view sql, Status &st)
{
    if (f.type == ColType::Timestamp) return refuse(lit, sql, "invalid timestamp", st);
    if (f.type == ColType::Float || f.type == ColType::Double)
        return refuse(lit, sql, "illegal " + std::string(lit.kind == Literal::String ? "float" : reasonName(f.type)) + " data", st);
    return refuse(lit, sql, "invalid " + reasonName(f.type) + " data", st);
}

// A number beyond what the column holds. A negative number for an unsigned column, or one below
// what 64 bits hold, the real parser cannot read as the column's type at all.
bool outOfRange(const Field &f, const Literal &lit, std::string_view sql, Status &st)
{
    if (f.type == ColType::Timestamp) return refuse(lit, sql, "invalid timestamp", st);
    if (f.type == ColType::Float || f.type == ColType::Double) return refuse(lit, sql, "illegal " + reasonName(f.type) + " data", st);
    const bool isUnsigned = f.type == ColType::UTinyInt || f.type == ColType::USmallInt || f.type == ColType::UInt
        || f.type == ColType::UBigInt;
    const bool below64 = lit.kind == Literal::Integer && lit.negative
        && (lit.overflow || lit.magnitude > uint64_t(1) << 63);
    if (lit.kind == Literal::Integer && lit.negative && (isUnsigned || below64))
        return refuse(lit, sql, "invalid " + reasonName(f.type) + " data", st);
    return refuse(lit, sql, reasonName(f.type) + " data overflow", st);
}

// The integer a literal stands for where the column is an integer: integers as they are, decimals
// rounded to the nearest (halves away from zero), and text that spells an integer, as the real
// parser reads them. False when the literal is none of these.
bool integerOf(const Literal &lit, Literal &out)
{
    if (lit.kind == Literal::Integer) {
        out = lit;
        return true;
    }
    if (lit.kind == Literal::Decimal) {
        if (!std::isfinite(lit.decimal) || std::fabs(lit.decimal) >= 18446744073709551616.0) return false;
        out = lit;
        out.kind = Literal::Integer;
        out.negative = lit.decimal < 0;
        out.magnitude = static_cast<uint64_t>(std::round(std::fabs(lit.decimal)));
        out.overflow = false;
        return true;
    }
    if (lit.kind == Literal::String && !lit.escaped) {
        std::string_view t = lit.text;
        const bool negative = !t.empty() && t[0] == '-';
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
        if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
        out = lit;
        out.kind = Literal::Integer;
        out.negative = negative;
        out.overflow = std::from_chars(t.data(), t.data() + t.size(), out.magnitude).ec != std::errc();
        return true;
    }
    return false;
}

// The bytes of pairs of hex digits; false for an odd count or a character that is not one.
bool hexBytes(std::string_view hex, std::string &out)
{
    if (hex.size() % 2) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Signed value of an integer literal within [lo, hi].
bool signedIn(const Literal &lit, int64_t lo, int64_t hi, int64_t &v)
{
    if (lit.negative) {
        const uint64_t limit = uint64_t(-(lo + 1)) + 1; // |lo| without overflow
        if (lit.magnitude > limit) return false;
        v = lit.magnitude == limit ? lo : -static_cast<int64_t>(lit.magnitude);
        return true;
    }
    if (lit.magnitude > static_cast<uint64_t>(hi)) return false;
    v = static_cast<int64_t>(lit.magnitude);
    return true;
}

bool unsignedIn(const Literal &lit, uint64_t hi, uint64_t &v)
{
    if (lit.negative && lit.magnitude != 0) return false;
    if (lit.magnitude > hi) return false;
    v = lit.magnitude;
    return true;
}

// Number of UTF-8 characters, or -1 when the bytes are not valid UTF-8.
long utf8Length(const std::string_view s)
{
    long n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        uint32_t cp;
        if (c < 0x80) { len = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return -1;
        if (i + len > s.size()) return -1;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        i += len;
        ++n;
    }
    return n;
}

} // namespace

bool nowOffset(const Literal &lit, Precision precision, int64_t &offset)
{
    const int target = precision == Precision::Milli ? 6 : precision == Precision::Micro ? 3 : 0;
    offset = lit.offset;
    for (int scale = lit.offsetScale; scale > target; scale -= 3) {
        if (__builtin_mul_overflow(offset, int64_t(1000), &offset)) return false;
    }
    for (int scale = lit.offsetScale; scale < target; scale += 3) offset /= 1000;
    return true;
}

bool literalTimestamp(const Literal &lit, const TimeBase &time, int64_t &ts)
{
    switch (lit.kind) {
    case Literal::Integer: return signedIn(lit, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), ts);
    case Literal::Now: {
        int64_t offset = 0;
        return nowOffset(lit, time.precision, offset) && !__builtin_add_overflow(time.now(), offset, &ts);
    }
    case Literal::String: return !lit.escaped && parseDateTime(lit.text, time.precision, ts);
    default: return false;
    }
}

bool putLiteral(RowWriter &w, const Field &f, const Literal &lit, const TimeBase &time, std::string_view sql, Status &st)
{
    if (lit.kind == Literal::Null) {
        w.putNull();
        return true;
    }
    switch (f.type) {
    case ColType::Bool:
        if (lit.kind == Literal::Bool) w.putFixed<int8_t>(lit.boolean ? 1 : 0);
        else if (lit.kind == Literal::Integer) w.putFixed<int8_t>(lit.magnitude != 0 ? 1 : 0);
        else if (lit.kind == Literal::String && !lit.escaped && (lit.text == "true" || lit.text == "TRUE")) w.putFixed<int8_t>(1);
        else if (lit.kind == Literal::String && !lit.escaped && (lit.text == "false" || lit.text == "FALSE")) w.putFixed<int8_t>(0);
        else return wrongType(f, lit, sql, st);
        return true;
    case ColType::TinyInt:
    case ColType::SmallInt:
    case ColType::Int:
    case ColType::BigInt: {
        Literal num;
        if (!integerOf(lit, num)) return wrongType(f, lit, sql, st);
        int64_t v = 0;
        const int bits = fixedSize(f.type) * 8;
        const int64_t hi = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
        if (num.overflow || !signedIn(num, -hi - 1, hi, v)) return outOfRange(f, num, sql, st);
        switch (f.type) {
        case ColType::TinyInt: w.putFixed(static_cast<int8_t>(v)); break;
        case ColType::SmallInt: w.putFixed(static_cast<int16_t>(v)); break;
        case ColType::Int: w.putFixed(static_cast<int32_t>(v)); break;
        default: w.putFixed(v); break;
        }
        return true;
    }
    case ColType::UTinyInt:
    case ColType::USmallInt:
    case ColType::UInt:
    case ColType::UBigInt: {
        Literal num;
        if (!integerOf(lit, num)) return wrongType(f, lit, sql, st);
        uint64_t v = 0;
        const int bits = fixedSize(f.type) * 8;
        const uint64_t hi = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << bits) - 1;
        if (num.overflow || !unsignedIn(num, hi, v)) return outOfRange(f, num, sql, st);
        switch (f.type) {
        case ColType::UTinyInt: w.putFixed(static_cast<uint8_t>(v)); break;
        case ColType::USmallInt: w.putFixed(static_cast<uint16_t>(v)); break;
        case ColType::UInt: w.putFixed(static_cast<uint32_t>(v)); break;
        default: w.putFixed(v); break;
        }
        return true;
    }
    case ColType::Float:
    case ColType::Double: {
        double d;
        if (lit.kind == Literal::Decimal && lit.overflow) return outOfRange(f, lit, sql, st);
        if (lit.kind == Literal::Decimal) d = lit.decimal;
        else if (lit.kind == Literal::Integer && lit.overflow) d = std::strtod(std::string(lit.text).c_str(), nullptr);
        else if (lit.kind == Literal::Integer) d = static_cast<double>(lit.magnitude);
        else return wrongType(f, lit, sql, st);
        if (lit.kind == Literal::Integer && lit.negative) d = -d;
        if (!std::isfinite(d)) return outOfRange(f, lit, sql, st);
        if (f.type == ColType::Float) {
            if (std::fabs(d) > static_cast<double>(FLT_MAX)) return outOfRange(f, lit, sql, st);
            w.putFixed(static_cast<float>(d));
        } else {
            w.putFixed(d);
        }
        return true;
    }
    case ColType::Timestamp: {
        int64_t ts = 0;
        if (lit.kind != Literal::Integer && lit.kind != Literal::Now && lit.kind != Literal::String)
            return wrongType(f, lit, sql, st);
        if (!literalTimestamp(lit, time, ts)) return wrongType(f, lit, sql, st);
        w.putFixed(ts);
        return true;
    }
    case ColType::VarChar:
    case ColType::NChar:
    case ColType::VarBinary:
    case ColType::Geometry:
    case ColType::Json: {
        // A number goes into a text column as it was written.
        const bool number = (lit.kind == Literal::Integer || lit.kind == Literal::Decimal)
            && (f.type == ColType::VarChar || f.type == ColType::NChar);
        if (lit.kind != Literal::String && !number) return wrongType(f, lit, sql, st);
        thread_local std::string scratch;
        std::string_view text = lit.text;
        if (number && (lit.kind == Literal::Integer ? lit.negative : lit.decimal < 0)) {
            scratch = "-" + std::string(lit.text);
            text = scratch;
        }
        if (f.type == ColType::VarBinary && text.substr(0, 2) == "\\x") {
            // '\x' and hex pairs give the bytes they spell.
            if (!hexBytes(text.substr(2), scratch)) return wrongType(f, lit, sql, st);
            text = scratch;
        } else if (lit.escaped && !number) {
            scratch = literalString(lit);
            text = scratch;
        }
        // NCHAR(n) holds n characters of valid UTF-8, JSON 4095 bytes, the others n bytes.
        const long length = f.type == ColType::NChar ? utf8Length(text) : static_cast<long>(text.size());
        const long max = f.type == ColType::Json ? kJsonBytes : f.length;
        if (length < 0) return wrongType(f, lit, sql, st);
        if (length > max) {
            st = fail(err::ValueTooLong, "Value too long for column/tag: " + f.name);
            return false;
        }
        w.putText(text.data(), text.size());
        return true;
    }
    case ColType::Null: break;
    }
    return wrongType(f, lit, sql, st);
}

} // namespace taosemb
