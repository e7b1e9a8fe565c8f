// The bound of the text taos_print_row writes for a row, which sizes the buffer Halvern prints
// each delivered row into.
#pragma once

#include "taos.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace HalvernInternal {

// Bound of the text taos_print_row writes for one row, in two parts: what the columns' types
// fix (a number bound where one applies, a blank per column, the NUL), worked out once per
// block of columns, and what each row's values of variable length add. Declared widths count
// characters for NCHAR (n characters of up to 4 bytes), so text is sized from the value's
// actual length, doubled plus "\x" for libraries that print it in hex.
struct RowTextBound
{
    size_t fixed = 1;
    std::vector<int> sizedColumns;
    // The whole row's bound from the declared widths alone, where every text column has one
    // (BINARY(n) holds at most n bytes, NCHAR(n) at most 4n); 0 where one has none.
    size_t declared = 0;
    // The columns it was worked out for: each one's type and declared width in one word, so
    // that the check made for every row compares one word a column.
    std::vector<uint64_t> columns;

    static uint64_t columnKey(const TAOS_FIELD &field)
    {
        return uint64_t(uint8_t(field.type)) << 32 | uint32_t(field.bytes);
    }

    // Whether it was worked out for these columns.
    bool sizedFor(const TAOS_FIELD *fields, int numFields) const
    {
        if (columns.size() != size_t(numFields))
            return false;
        const uint64_t *key = columns.data();
        for (int i = 0; i < numFields; ++i) {
            if (columnKey(fields[i]) != key[i])
                return false;
        }
        return true;
    }

    void reset(const TAOS_FIELD *fields, int numFields);

    // The lengths are needed unless the declared widths alone keep the row within `room`.
    bool needsLengths(size_t room) const
    {
        return !sizedColumns.empty() && (declared == 0 || declared > room);
    }

    // False when the library gives no lengths: a row with text columns cannot be sized then.
    bool forRow(const int *lengths, size_t &need) const
    {
        need = fixed;
        if (sizedColumns.empty())
            return true;
        if (!lengths)
            return false;
        for (const int column : sizedColumns)
            need += textBound(size_t(lengths[column] > 0 ? lengths[column] : 0));
        return true;
    }

    // Whether a row's text may hold a NUL byte: where one of its text values holds one, or its
    // text columns' lengths are not known.
    bool mayHoldNul(const TAOS_ROW row, const int *lengths) const
    {
        if (sizedColumns.empty())
            return false;
        if (!lengths)
            return true;
        for (const int column : sizedColumns) {
            const int n = lengths[column];
            if (n > 0 && row[column] && std::memchr(row[column], '\0', size_t(n)))
                return true;
        }
        return false;
    }

    // A value of `bytes` bytes, printed as it is or in hex ("\x" and two characters a byte).
    static size_t textBound(size_t bytes) { return 2 + 2 * bytes + 4; }
};

// The row text as Halvern's callback receives it, from what taos_print_row wrote into a buffer of
// `need` bytes: a text value holding a NUL byte would end the row there, later columns included,
// so such a row comes whole, each NUL written as \0 (in withNuls, which the result then points
// into); otherwise the buffer itself.
const char *rowTextForCallback(const char *buf, int printed, size_t need, std::string &withNuls);

} // namespace HalvernInternal
