// A literal value of a statement: a number, a string, a bool, NULL, NOW with an offset, or (in a
// prepared statement) a parameter marker whose value is bound later.
#pragma once

#include <cstdint>
#include <string_view>

namespace taosemb {

struct Literal {
    enum Kind : uint8_t { Integer, Decimal, String, Bool, Null, Now, Param };
    Kind kind = Null;
    bool negative = false; // Integer: a leading '-'
    bool escaped = false;  // String: text still holds escapes
    bool doubleQuoted = false; // String: written "...", so "" is its doubled quote
    bool overflow = false; // Integer beyond 64 bits, Decimal beyond a double: the value is saturated
    uint8_t offsetScale = 0; // Now: the offset counts units of 10^offsetScale nanoseconds (0, 3, 6 or 9)
    uint32_t pos = 0;      // byte offset in the statement, for messages
    union {
        uint64_t magnitude; // Integer: absolute value
        double decimal;     // Decimal (sign applied)
        bool boolean;       // Bool
        int64_t offset;     // Now: the "+ 10s" part, 0 without one
        uint32_t param;     // Param: its place among the statement's markers, from 0
    };
    std::string_view text; // String: between the quotes; Integer/Decimal: the digits

    Literal() : magnitude(0) {}
};

} // namespace taosemb
