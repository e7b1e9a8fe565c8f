// Single values read out of encoded rows, and how conditions and aggregates compare them.
#pragma once

#include "base/types.h"
#include "storage/rowcodec.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace taosemb {

// How values of a type compare: numbers (integers, reals, bools and timestamps) with numbers,
// texts byte by byte with texts; anything else not at all.
enum class ValueClass : uint8_t { Number, Text, Other };
ValueClass valueClass(ColType t);

struct Value {
    enum Kind : uint8_t { Signed, Unsigned, Real, Text };
    bool null = true;
    Kind kind = Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string_view s;

    static Value signedInt(int64_t v) { Value x; x.null = false; x.kind = Signed; x.i = v; return x; }
    static Value unsignedInt(uint64_t v) { Value x; x.null = false; x.kind = Unsigned; x.u = v; return x; }
    static Value real(double v) { Value x; x.null = false; x.kind = Real; x.d = v; return x; }
    static Value text(std::string_view v) { Value x; x.null = false; x.kind = Text; x.s = v; return x; }
};

// compareValues() of values that have no order (a NaN).
constexpr int kIncomparable = 2;

// -1, 0 or 1 for two non-NULL values of one class (integers compared exactly, whatever their
// signedness); kIncomparable when a real is NaN.
int compareValues(const Value &a, const Value &b);

// How many leading types are of fixed size: their slots sit at fixed word offsets.
std::size_t fixedPrefix(const std::vector<ColType> &types);

// The slot of column `index` of a row encoded with types (fixed: fixedPrefix(types)).
const uint64_t *slotOf(const std::vector<ColType> &types, std::size_t fixed, const uint64_t *row, std::size_t index);

// The value of column `index`, NULL included; a text value views the row.
Value slotValue(const std::vector<ColType> &types, std::size_t fixed, const uint64_t *row, std::size_t index);

} // namespace taosemb
