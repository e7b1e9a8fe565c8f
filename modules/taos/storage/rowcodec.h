// The row encoding shared by stored rows, query results and topic messages.
//
// A row is a run of 64-bit words:
//   - a null bitmap of ceil(n/64) words (bit i set: column i is NULL);
//   - one slot per column, NULL columns included. A fixed-size value takes one word and sits in
//     its first bytes in native byte order; a text value takes ceil((2 + len) / 8) words: a
//     uint16 length, then the bytes (not NUL-terminated). A NULL slot is one zero word.
// Every fixed value is 8-byte aligned and every text length 2-byte aligned, so the client reads
// values in place: row[i] points straight into these words and the two bytes before a text value
// are its length. Encoding a row costs no allocation beyond growing the word vector.
#pragma once

#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace taosemb {

// Column descriptions of a run of rows, with the types in a flat array for decoding.
struct Schema {
    std::vector<Field> fields;
    std::vector<ColType> types;

    explicit Schema(std::vector<Field> f) : fields(std::move(f))
    {
        types.reserve(fields.size());
        for (const Field &x : fields) types.push_back(x.type);
    }
    std::size_t size() const { return fields.size(); }
};
using SchemaPtr = std::shared_ptr<const Schema>;

inline std::size_t bitmapWords(std::size_t columns) { return (columns + 63) / 64; }
inline std::size_t textWords(std::size_t len) { return (2 + len + 7) / 8; }

inline bool slotIsNull(const uint64_t *row, std::size_t col)
{
    return (row[col / 64] >> (col % 64)) & 1u;
}

inline uint16_t textLength(const uint64_t *slot)
{
    uint16_t len;
    std::memcpy(&len, slot, sizeof len);
    return len;
}

// Words taken by the slot of a column of type t starting at slot.
inline std::size_t slotWords(ColType t, const uint64_t *slot)
{
    return isText(t) ? textWords(textLength(slot)) : 1;
}

// Words taken by a whole row.
inline std::size_t rowWords(const ColType *types, std::size_t n, const uint64_t *row)
{
    std::size_t at = bitmapWords(n);
    for (std::size_t i = 0; i < n; ++i) at += slotWords(types[i], row + at);
    return at;
}

// Word offset of each column's slot within the row.
inline void slotOffsets(const ColType *types, std::size_t n, const uint64_t *row, std::size_t *offsets)
{
    std::size_t at = bitmapWords(n);
    for (std::size_t i = 0; i < n; ++i) {
        offsets[i] = at;
        at += slotWords(types[i], row + at);
    }
}

// Appends one row to a word vector. Call begin(), then exactly one put per column in order.
class RowWriter {
public:
    explicit RowWriter(std::vector<uint64_t> &out) : out_(out) {}

    void begin(std::size_t columns)
    {
        start_ = out_.size();
        out_.resize(start_ + bitmapWords(columns), 0);
        col_ = 0;
    }
    void putNull()
    {
        out_[start_ + col_ / 64] |= uint64_t(1) << (col_ % 64);
        out_.push_back(0);
        ++col_;
    }
    template <typename T> void putFixed(T value)
    {
        static_assert(sizeof(T) <= 8, "fixed values fit one word");
        uint64_t w = 0;
        std::memcpy(&w, &value, sizeof value);
        out_.push_back(w);
        ++col_;
    }
    void putText(const char *data, std::size_t len)
    {
        const std::size_t at = out_.size();
        out_.resize(at + textWords(len), 0);
        const uint16_t l = static_cast<uint16_t>(len);
        char *p = reinterpret_cast<char *>(out_.data() + at);
        std::memcpy(p, &l, sizeof l);
        if (len) std::memcpy(p + 2, data, len);
        ++col_;
    }
    // Copies a slot of type t from another row; nullSource says whether it was NULL there.
    void copySlot(ColType t, const uint64_t *slot, bool nullSource)
    {
        if (nullSource) {
            putNull();
            return;
        }
        const std::size_t n = slotWords(t, slot);
        out_.insert(out_.end(), slot, slot + n);
        ++col_;
    }
    std::size_t start() const { return start_; }

private:
    std::vector<uint64_t> &out_;
    std::size_t start_ = 0;
    std::size_t col_ = 0;
};

// Rows of one schema, each starting at a word offset.
struct Block {
    SchemaPtr schema;
    Precision precision = Precision::Milli; // of its TIMESTAMP values
    std::vector<uint64_t> words;
    std::vector<std::size_t> rows;
    // The rows at which the real server would start a new block of a query's result: its scan
    // reads a table 4096 rows at a time and sends what each read kept (the first at 0 is left
    // out). Empty: none but every 4096 rows.
    std::vector<std::size_t> breaks;

    std::size_t rowCount() const { return rows.size(); }
    const uint64_t *row(std::size_t i) const { return words.data() + rows[i]; }
};

// Where a projected column comes from: a column of the row, a tag of the row's table, or the
// table's name (tableName; index unused).
struct Source {
    bool tag = false;
    std::size_t index = 0;
    bool tableName = false;
};

} // namespace taosemb

namespace taosemb {

// Appends to out the row made of the given sources of row (encoded with types), of tagRow
// (encoded with tagTypes; may be null when no source is a tag) and of table, the row's table's
// name. offsets is scratch space.
void projectRow(const std::vector<ColType> &types, const uint64_t *row, const std::vector<ColType> *tagTypes,
                const uint64_t *tagRow, const std::vector<Source> &sources, std::vector<std::size_t> &offsets,
                std::vector<std::size_t> &tagOffsets, std::vector<uint64_t> &out, std::string_view table = {});

} // namespace taosemb
