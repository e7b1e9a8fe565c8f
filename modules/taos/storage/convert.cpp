// Literal to stored value conversion with range and type checks.
#include "storage/convert.h"

#include "sql/sql_lexer.h"
#include "sql/sql_parser.h"
#include "base/version.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
    case Literal::Param: return "?";
    }
    return "?";
}

std::string literalString(const Literal &lit)
{
    if (!lit.escaped) return std::string(lit.text);
    return unescapeText(lit.text, lit.doubleQuoted ? '"' : '\'');
}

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


// The well-known text of a geometry read into its well-known binary form, as the real server
// keeps a GEOMETRY value: little-endian (a leading 1), the type's code as 32 bits (0x80000000
// added when the points have a Z coordinate), then counts and coordinates as doubles. POINT,
// LINESTRING, POLYGON, their MULTI forms and GEOMETRYCOLLECTION, EMPTY too (an empty POINT has
// NaN coordinates). A POINT is 21 bytes.
class WktReader {
public:
    // Why a text is no geometry: the real server's reason when it names one.
    enum Error { None, Invalid, TrailingText, OnePoint, OpenRing };

    explicit WktReader(std::string_view text) : s_(text) {}

    Error read(std::string &wkb)
    {
        wkb_ = &wkb;
        wkb.clear();
        if (!geometry()) return error_ == None ? Invalid : error_;
        skip();
        if (at_ != s_.size()) return TrailingText;
        return None;
    }

private:
    enum Type : uint32_t { Point = 1, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon, Collection };

    void skip()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool accept(char c)
    {
        skip();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool keyword(std::string_view upper)
    {
        skip();
        if (s_.size() - at_ < upper.size()) return false;
        for (std::size_t k = 0; k < upper.size(); ++k) {
            const char c = s_[at_ + k];
            if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != upper[k]) return false;
        }
        const std::size_t end = at_ + upper.size();
        if (end < s_.size() && ((s_[end] >= 'A' && s_[end] <= 'Z') || (s_[end] >= 'a' && s_[end] <= 'z'))) return false;
        at_ = end;
        return true;
    }
    bool number(double &v)
    {
        skip();
        std::size_t from = at_;
        if (from < s_.size() && s_[from] == '+') ++from;
        const char *b = s_.data() + from, *e = s_.data() + s_.size();
        if (b == e || !((*b >= '0' && *b <= '9') || *b == '-' || *b == '.')) return false;
        const auto r = std::from_chars(b, e, v);
        if (r.ec != std::errc() || !std::isfinite(v)) return false;
        at_ = static_cast<std::size_t>(r.ptr - s_.data());
        return true;
    }
    void put32At(std::size_t at, uint32_t v)
    {
        for (int k = 0; k < 4; ++k) (*wkb_)[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    std::size_t put32(uint32_t v)
    {
        const std::size_t at = wkb_->size();
        wkb_->append(4, '\0');
        put32At(at, v);
        return at;
    }
    void putDouble(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int k = 0; k < 8; ++k) *wkb_ += static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    // The header of a geometry of `type`, at the offset returned; see setZ.
    std::size_t header(Type type)
    {
        const std::size_t at = wkb_->size();
        *wkb_ += '\x01';
        put32(type);
        return at;
    }
    // Marks the geometry whose header is at headerAt as one of Z coordinates, once they are read.
    void setZ(std::size_t headerAt)
    {
        if (dims_ == 3) (*wkb_)[headerAt + 4] = static_cast<char>(0x80);
    }
    // One point's coordinates: two, or three with a Z; every point of the text alike.
    bool coordinates()
    {
        double v[3];
        int n = 0;
        while (n < 3 && number(v[n])) ++n;
        if (n < 2 || (dims_ && n != dims_)) return false;
        dims_ = n;
        for (int k = 0; k < n; ++k) putDouble(v[k]);
        return true;
    }
    // "(item, item, ...)": their count, then the items item() writes; n is their number.
    template <typename Item>
    bool list(Item item, uint32_t &n)
    {
        n = 0;
        if (!accept('(')) return false;
        const std::size_t countAt = put32(0);
        do {
            if (!item()) return false;
            ++n;
        } while (accept(','));
        if (!accept(')')) return false;
        put32At(countAt, n);
        return true;
    }
    // A point list, "(x y, x y, ...)", of two points or more; a ring ends where it began.
    bool points(bool ring)
    {
        const std::size_t from = wkb_->size() + 4;
        uint32_t n = 0;
        if (!list([this] { return coordinates(); }, n)) return false;
        if (n < 2) {
            error_ = OnePoint;
            return false;
        }
        const std::size_t size = std::size_t(dims_) * 8;
        if (ring && wkb_->compare(from, size, *wkb_, wkb_->size() - size, size) != 0) {
            error_ = OpenRing;
            return false;
        }
        return true;
    }
    bool empty(Type type)
    {
        if (!keyword("EMPTY")) return false;
        if (type == Point) {
            putDouble(std::numeric_limits<double>::quiet_NaN());
            putDouble(std::numeric_limits<double>::quiet_NaN());
        } else {
            put32(0);
        }
        return true;
    }
    bool polygonBody()
    {
        uint32_t n = 0;
        return list([this] { return points(true); }, n);
    }
    // The members of a MULTI form or a collection, "(member, member, ...)", each a whole geometry.
    bool members(Type type)
    {
        uint32_t n = 0;
        return list(
            [this, type] {
                if (type == Collection) return geometry();
                bool ok = false;
                if (type == MultiPoint) {
                    const std::size_t h = header(Point);
                    const bool parenthesized = accept('(');
                    ok = coordinates() && (!parenthesized || accept(')'));
                    setZ(h);
                } else {
                    const std::size_t h = header(type == MultiLineString ? LineString : Polygon);
                    ok = type == MultiLineString ? points(false) : polygonBody();
                    setZ(h);
                }
                return ok;
            },
            n);
    }
    bool geometry()
    {
        static constexpr std::pair<std::string_view, Type> names[] = {
            {"POINT", Point}, {"LINESTRING", LineString}, {"POLYGON", Polygon}, {"MULTIPOINT", MultiPoint},
            {"MULTILINESTRING", MultiLineString}, {"MULTIPOLYGON", MultiPolygon}, {"GEOMETRYCOLLECTION", Collection}};
        if (++depth_ > kMaxDepth) return false;
        for (const auto &[name, type] : names) {
            if (!keyword(name)) continue;
            if (keyword("Z")) dims_ = 3;
            const std::size_t h = header(type);
            bool ok = empty(type);
            if (!ok) {
                switch (type) {
                case Point: ok = accept('(') && coordinates() && accept(')'); break;
                case LineString: ok = points(false); break;
                case Polygon: ok = polygonBody(); break;
                default: ok = members(type); break;
                }
            }
            setZ(h);
            --depth_;
            return ok;
        }
        return false;
    }

    static constexpr int kMaxDepth = 64; // collections in collections: no deeper than this
    std::string_view s_;
    std::size_t at_ = 0;
    std::string *wkb_ = nullptr;
    int dims_ = 0;
    int depth_ = 0;
    Error error_ = None;
};

// A geometry's text as the real server refuses it: the geometry library's reason where it gives
// one, else 3.3.6's "Invalid function para value" (3.3.2.0 an empty one, "()").
bool badGeometry(const Literal &lit, WktReader::Error e, Status &st)
{
    const char *reason = "";
    switch (e) {
    case WktReader::TrailingText: reason = "ParseException: Unexpected text after end of geometry"; break;
    case WktReader::OnePoint: reason = "IllegalArgumentException: point array must contain 0 or >1 elements\n"; break;
    case WktReader::OpenRing: reason = "IllegalArgumentException: Points of LinearRing do not form a closed linestring"; break;
    default: reason = answersAs332() ? "" : "Invalid function para value"; break;
    }
    st = insertValueError(lit.text, reason);
    if (!*reason) st.message += " ()";
    return false;
}

} // namespace

bool geometryFromText(std::string_view text, std::string &wkb)
{
    return WktReader(text).read(wkb) == WktReader::None;
}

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
        if (f.type == ColType::Geometry) {
            // Kept as its well-known binary form, which the column's length bounds.
            thread_local std::string wkb;
            const WktReader::Error e = WktReader(text).read(wkb);
            if (e != WktReader::None) return badGeometry(lit, e, st);
            text = wkb;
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
