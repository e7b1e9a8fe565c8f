// Reading and comparing single values.
#include "query/values.h"

#include <cmath>
#include <cstring>

namespace taosemb {

// Sets which values can be compared with each other. Bool and Timestamp count as numbers because
// slotValue reads them as signed integers; types outside the two groups fall to Other.
ValueClass valueClass(ColType t)
{
    switch (t) {
    case ColType::Bool:
    case ColType::TinyInt:
    case ColType::SmallInt:
    case ColType::Int:
    case ColType::BigInt:
    case ColType::Float:
    case ColType::Double:
    case ColType::Timestamp:
    case ColType::UTinyInt:
    case ColType::USmallInt:
    case ColType::UInt:
    case ColType::UBigInt: return ValueClass::Number;
    case ColType::VarChar:
    case ColType::NChar: return ValueClass::Text;
    default: return ValueClass::Other;
    }
}

namespace {

// Gives -1, 0 or 1. A NaN would come out as 0, so compareValues has to rule it out before calling
// this.
template <typename T> int order(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// A signed against an unsigned integer, exactly.
int orderMixed(int64_t a, uint64_t b) { return a < 0 ? -1 : order(static_cast<uint64_t>(a), b); }

long double wide(const Value &v)
{
    switch (v.kind) {
    case Value::Signed: return static_cast<long double>(v.i);
    case Value::Unsigned: return static_cast<long double>(v.u);
    default: return static_cast<long double>(v.d);
    }
}

} // namespace

// Does not look at the null flag, so callers must deal with NULL first, as accumulate does.
int compareValues(const Value &a, const Value &b)
{
    if (a.kind == Value::Text || b.kind == Value::Text) {
        // Compares the common length byte by byte, and a tie there goes to the shorter text, so
        // "ab" sorts before "abc". memcmp is skipped when one side is empty.
        const std::size_t n = std::min(a.s.size(), b.s.size());
        const int c = n ? std::memcmp(a.s.data(), b.s.data(), n) : 0;
        if (c) return c < 0 ? -1 : 1;
        return order(a.s.size(), b.s.size());
    }
    if (a.kind == Value::Signed && b.kind == Value::Signed) return order(a.i, b.i);
    if (a.kind == Value::Unsigned && b.kind == Value::Unsigned) return order(a.u, b.u);
    if (a.kind == Value::Signed && b.kind == Value::Unsigned) return orderMixed(a.i, b.u);
    // The operands are swapped to suit orderMixed and the sign is turned back: for a = 5 unsigned
    // and b = -1 it yields -1, so the result is 1.
    if (a.kind == Value::Unsigned && b.kind == Value::Signed) return -orderMixed(b.i, a.u);
    // A real on one side: long double holds every 64-bit integer exactly on the platforms we build for.
    const long double x = wide(a), y = wide(b);
    if (std::isnan(x) || std::isnan(y)) return kIncomparable;
    return order(x, y);
}

// Counts the slots before the first text column: for TIMESTAMP, INT, VARCHAR, INT it is 2. The
// result suits the fixed argument of slotOf.
std::size_t fixedPrefix(const std::vector<ColType> &types)
{
    std::size_t n = 0;
    while (n < types.size() && !isText(types[n])) ++n;
    return n;
}

const uint64_t *slotOf(const std::vector<ColType> &types, std::size_t fixed, const uint64_t *row, std::size_t index)
{
    const std::size_t base = bitmapWords(types.size());
    // Slots ahead of this one take one word each, so no walk is needed. Equality is included
    // because the slot at index fixed still follows only fixed-size ones.
    if (index <= fixed) return row + base + index;
    std::size_t at = base + fixed;
    // Past the prefix, each slot's size has to be read from the row itself. A fixed of 0 is valid
    // for all layouts and merely walks further; one beyond the real prefix would give wrong
    // positions.
    for (std::size_t i = fixed; i < index; ++i) at += slotWords(types[i], row + at);
    return row + at;
}

Value slotValue(const std::vector<ColType> &types, std::size_t fixed, const uint64_t *row, std::size_t index)
{
    if (slotIsNull(row, index)) return Value{};
    const uint64_t *slot = slotOf(types, fixed, row, index);
    auto read = [slot](auto v) {
        // memcpy reads exactly the bytes of the type, from the start of the slot. The argument's
        // value is irrelevant; it only selects the type.
        std::memcpy(&v, slot, sizeof v);
        return v;
    };
    switch (types[index]) {
    case ColType::Bool:
    case ColType::TinyInt: return Value::signedInt(read(int8_t{}));
    case ColType::SmallInt: return Value::signedInt(read(int16_t{}));
    case ColType::Int: return Value::signedInt(read(int32_t{}));
    case ColType::BigInt:
    case ColType::Timestamp: return Value::signedInt(read(int64_t{}));
    case ColType::UTinyInt: return Value::unsignedInt(read(uint8_t{}));
    case ColType::USmallInt: return Value::unsignedInt(read(uint16_t{}));
    case ColType::UInt: return Value::unsignedInt(read(uint32_t{}));
    case ColType::UBigInt: return Value::unsignedInt(read(uint64_t{}));
    case ColType::Float: return Value::real(read(float{}));
    case ColType::Double: return Value::real(read(double{}));
    case ColType::VarChar:
    case ColType::NChar:
    case ColType::VarBinary:
    case ColType::Geometry:
    case ColType::Json:
        // The text starts two bytes into the slot, and the view refers to the row's own memory, so
        // it holds only while that row stays in place.
        return Value::text(std::string_view(reinterpret_cast<const char *>(slot) + 2, textLength(slot)));
    default: return Value{};
    }
}

} // namespace taosemb
