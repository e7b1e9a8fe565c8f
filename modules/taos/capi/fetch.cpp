// The client interface's fetches: a result's rows, fields and lengths, and their printing.
//
// TAOS_FIELD.bytes is the type's size for fixed-size types, n for VARCHAR(n)/BINARY(n), and n
// (characters) for NCHAR(n), as the real client reports it: an NCHAR value arrives as UTF-8 of
// up to 4n bytes, so only taos_fetch_lengths bounds its text.
#include "base/version.h"
#include "capi/call.h"

#include <algorithm>
#include <cstring>

// print_row.cpp
int taosPrintRow(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields);
int taosPrintRowWithSize(char *str, uint32_t size, TAOS_ROW row, TAOS_FIELD *fields, int num_fields);

namespace taosemb {

void ResultHandle::attach(const Block *b)
{
    block = b;
    fields.clear();
    if (b && b->schema) {
        fields.reserve(b->schema->size());
        for (const Field &f : b->schema->fields) {
            TAOS_FIELD tf;
            std::memset(&tf, 0, sizeof tf);
            std::memcpy(tf.name, f.name.data(), std::min(f.name.size(), sizeof tf.name - 1));
            tf.type = static_cast<int8_t>(f.type);
            tf.bytes = f.bytes();
            fields.push_back(tf);
        }
    }
    row.assign(fields.size(), nullptr);
    lengths.assign(fields.size(), 0);
    cursor = 0;
    blockBegin = 0;
    blockEnd = isMessage() && b ? b->rowCount() : 0;
    columns.made = false;
}

bool ResultHandle::nextBlock()
{
    if (isMessage()) {
        // The next block of the message, whatever rows of this one were fetched.
        const std::vector<MessageBlock> &blocks = delivery.message->blocks;
        for (std::size_t next = block ? blockIndex + 1 : 0; next < blocks.size(); ++next) {
            blockIndex = next;
            attach(&blocks[next].block);
            if (blockRows() > 0) return true;
        }
        return false;
    }
    if (!block || blockEnd >= block->rowCount()) return false;
    blockBegin = blockEnd;
    blockEnd = std::min(blockBegin + kQueryBlockRows, block->rowCount());
    const auto next = std::upper_bound(block->breaks.begin(), block->breaks.end(), blockBegin);
    if (next != block->breaks.end()) blockEnd = std::min(blockEnd, *next);
    cursor = blockBegin;
    columns.made = false;
    return true;
}

void ResultHandle::makeColumns()
{
    if (columns.made) return;
    const std::size_t n = fields.size();
    const std::size_t rows = blockRows();
    const ColType *types = block->schema->types.data();
    columns.data.assign(n, {});
    columns.offsets.assign(n, {});
    columns.pointers.assign(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        if (isText(types[i])) columns.offsets[i].reserve(rows);
        else columns.data[i].assign(rows * fixedSize(types[i]), 0);
    }
    std::vector<std::size_t> at(n);
    for (std::size_t r = 0; r < rows; ++r) {
        const uint64_t *row = block->row(blockBegin + r);
        slotOffsets(types, n, row, at.data());
        for (std::size_t i = 0; i < n; ++i) {
            const bool null = slotIsNull(row, i);
            const char *slot = reinterpret_cast<const char *>(row + at[i]);
            std::vector<char> &data = columns.data[i];
            if (isText(types[i])) {
                if (null) {
                    columns.offsets[i].push_back(-1);
                    continue;
                }
                columns.offsets[i].push_back(static_cast<int32_t>(data.size()));
                data.insert(data.end(), slot, slot + 2 + textLength(row + at[i]));
            } else if (!null) {
                const std::size_t size = fixedSize(types[i]);
                std::memcpy(data.data() + r * size, slot, size);
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) columns.pointers[i] = columns.data[i].data();
    columns.made = true;
}

bool ResultHandle::nextMessageRow()
{
    const std::vector<MessageBlock> &blocks = delivery.message->blocks;
    while (!block || cursor >= block->rowCount()) {
        const std::size_t next = block ? blockIndex + 1 : 0;
        if (next >= blocks.size()) return false;
        blockIndex = next;
        attach(&blocks[next].block);
    }
    return true;
}

const char *ResultHandle::tableName() const
{
    return block ? delivery.message->blocks[blockIndex].table.c_str() : nullptr;
}

namespace {

// The UCS-4 characters of UTF-8 text, as the server keeps an NCHAR (an invalid byte is taken as
// the character of its value).
void appendUcs4(std::vector<char> &out, const unsigned char *s, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        uint32_t c = s[i];
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > n) len = 1;
        if (len > 1) {
            c &= 0x7fu >> len;
            for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (s[i + k] & 0x3fu);
        }
        const char *b = reinterpret_cast<const char *>(&c);
        out.insert(out.end(), b, b + 4);
        i += len;
    }
}

template <typename T> void put(std::vector<char> &out, T v)
{
    const char *b = reinterpret_cast<const char *>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

template <typename T> void putAt(std::vector<char> &out, std::size_t at, T v)
{
    std::memcpy(out.data() + at, &v, sizeof v);
}

} // namespace

// The server's block: version 1, its length, rows, columns, a flag word, the group id, each
// column's type and bytes (a text's with its 2 bytes of length, an NCHAR's 4 a character), each
// column's data length (the server sends them big-endian; the client turns them round in place
// before a host sees them), then each column: a text one's offsets (-1 for NULL) and
// values (NCHAR in UCS-4), a fixed-size one's NULL bitmap (first row in the high bit) and values;
// and a last byte, 0.
void ResultHandle::makeRaw()
{
    const std::size_t n = fields.size();
    const std::size_t rows = blockRows();
    const std::vector<Field> &schema = block->schema->fields;
    raw.clear();
    put<int32_t>(raw, 1);
    put<int32_t>(raw, 0); // the length, set at the end
    put<int32_t>(raw, static_cast<int32_t>(rows));
    put<int32_t>(raw, static_cast<int32_t>(n));
    put<uint32_t>(raw, 1u << 31);
    put<uint64_t>(raw, 0);
    for (const Field &f : schema) {
        put<int8_t>(raw, static_cast<int8_t>(f.type));
        const int32_t bytes = f.type == ColType::NChar ? f.length * 4 + 2 : isText(f.type) ? f.bytes() + 2 : f.bytes();
        put<int32_t>(raw, bytes);
    }
    const std::size_t sizesAt = raw.size();
    raw.resize(raw.size() + 4 * n);
    std::vector<std::size_t> at(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ColType type = schema[i].type;
        const std::size_t start = raw.size();
        std::size_t dataStart;
        if (isText(type)) {
            raw.resize(raw.size() + 4 * rows);
            dataStart = raw.size();
            for (std::size_t r = 0; r < rows; ++r) {
                const uint64_t *row = block->row(blockBegin + r);
                if (slotIsNull(row, i)) {
                    putAt<int32_t>(raw, start + 4 * r, -1);
                    continue;
                }
                slotOffsets(block->schema->types.data(), n, row, at.data());
                const uint64_t *slot = row + at[i];
                const uint16_t len = textLength(slot);
                const unsigned char *bytes = reinterpret_cast<const unsigned char *>(slot) + 2;
                putAt<int32_t>(raw, start + 4 * r, static_cast<int32_t>(raw.size() - dataStart));
                const std::size_t lenAt = raw.size();
                put<uint16_t>(raw, len);
                if (type == ColType::NChar) {
                    appendUcs4(raw, bytes, len);
                    putAt<uint16_t>(raw, lenAt, static_cast<uint16_t>(raw.size() - lenAt - 2));
                } else {
                    raw.insert(raw.end(), bytes, bytes + len);
                }
            }
        } else {
            const std::size_t size = fixedSize(type);
            raw.resize(raw.size() + (rows + 7) / 8, 0);
            dataStart = raw.size();
            raw.resize(raw.size() + rows * size, 0);
            for (std::size_t r = 0; r < rows; ++r) {
                const uint64_t *row = block->row(blockBegin + r);
                if (slotIsNull(row, i)) {
                    raw[start + r / 8] = static_cast<char>(raw[start + r / 8] | (0x80 >> (r % 8)));
                    continue;
                }
                slotOffsets(block->schema->types.data(), n, row, at.data());
                std::memcpy(raw.data() + dataStart + r * size, row + at[i], size);
            }
        }
        putAt<int32_t>(raw, sizesAt + 4 * i, static_cast<int32_t>(raw.size() - dataStart));
    }
    put<int8_t>(raw, 0);
    putAt<int32_t>(raw, 4, static_cast<int32_t>(raw.size()));
}

} // namespace taosemb

using namespace taosemb;

namespace {

// taos_field_count and taos_num_fields.
int fieldCount(Call &c, TAOS_RES *res)
{
    if (!res) return 0; // as the real client: no result, no fields
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r, OnFault::CodeOnly)) return e;
    return static_cast<int>(r->fields.size());
}

} // namespace

TAOS_EXPORT TAOS_ROW taos_fetch_row(TAOS_RES *res)
{
    Call c("taos_fetch_row");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<TAOS_ROW>(nullptr);
    if (r->isMessage() && !r->nextMessageRow()) return c.retPtr<TAOS_ROW>(nullptr);
    if (!r->block || r->fields.empty() || r->stopped) return c.retPtr<TAOS_ROW>(nullptr);
    if (r->cursor >= r->blockEnd && !r->nextBlock()) return c.retPtr<TAOS_ROW>(nullptr);
    const uint64_t *row = r->block->row(r->cursor++);
    const std::size_t n = r->fields.size();
    const ColType *types = r->block->schema->types.data();
    std::size_t at = bitmapWords(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t *slot = row + at;
        if (slotIsNull(row, i)) {
            r->row[i] = nullptr;
            r->lengths[i] = 0;
            at += 1;
        } else if (isText(types[i])) {
            const uint16_t len = textLength(slot);
            // The value is read in place; the caller must not write through the row.
            r->row[i] = const_cast<char *>(reinterpret_cast<const char *>(slot) + 2);
            r->lengths[i] = len;
            at += textWords(len);
        } else {
            r->row[i] = const_cast<uint64_t *>(slot);
            r->lengths[i] = fixedSize(types[i]);
            at += 1;
        }
    }
    return c.retPtr<TAOS_ROW>(r->row.data());
}

TAOS_EXPORT TAOS_FIELD *taos_fetch_fields(TAOS_RES *res)
{
    Call c("taos_fetch_fields");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<TAOS_FIELD *>(nullptr);
    return c.retPtr(r->fields.empty() ? nullptr : r->fields.data());
}

TAOS_EXPORT int taos_field_count(TAOS_RES *res)
{
    Call c("taos_field_count");
    c.handle(res);
    return c.retNum(fieldCount(c, res));
}

TAOS_EXPORT int taos_num_fields(TAOS_RES *res)
{
    Call c("taos_num_fields");
    c.handle(res);
    return c.retNum(fieldCount(c, res));
}

TAOS_EXPORT int taos_result_precision(TAOS_RES *res)
{
    Call c("taos_result_precision");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r, OnFault::CodeOnly)) return c.retNum(e);
    return c.retNum(static_cast<int>(r->block ? r->block->precision : Precision::Milli));
}

TAOS_EXPORT int *taos_fetch_lengths(TAOS_RES *res)
{
    // Called for every row, as the real library's, which returns the array its result keeps:
    // with no test control on, a live result answers without a journal record or the
    // registry's lock. Any other case takes the full path below.
    if (!activeHooks()) {
        if (ResultHandle *r = registry().peekAs<ResultHandle>(Kind::Res, res))
            return r->lengths.empty() ? nullptr : r->lengths.data();
    }
    Call c("taos_fetch_lengths");
    c.handle(res);
    ResultHandle *r = nullptr;
    if (peekUp(c, Kind::Res, res, "result", r)) return c.retPtr<int *>(nullptr);
    return c.retPtr(r->lengths.empty() ? nullptr : r->lengths.data());
}

TAOS_EXPORT int taos_print_row(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    Call c("taos_print_row");
    const std::size_t out = c.later();
    c.ptr(row);
    c.ptr(fields);
    c.num(num_fields);
    int n;
    if (c.injected()) {
        if (str) *str = '\0';
        n = err::InjectedFailure;
    } else {
        n = taosPrintRow(str, row, fields, num_fields);
    }
    c.fill(out, str);
    return c.retNum(n);
}

TAOS_EXPORT int taos_print_row_with_size(char *str, uint32_t size, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    Call c("taos_print_row_with_size");
    const std::size_t out = c.later();
    c.num(size);
    c.ptr(row);
    c.ptr(fields);
    c.num(num_fields);
    int n;
    if (c.injected()) {
        if (str && size > 0) *str = '\0';
        n = err::InjectedFailure;
    } else {
        n = taosPrintRowWithSize(str, size, row, fields, num_fields);
    }
    // Nothing is written into a buffer of size 0, not even the NUL.
    c.fill(out, str && size == 0 ? "" : str);
    return c.retNum(n);
}

// --- Results by block ---

namespace {

// The next block of r for taos_fetch_block and taos_fetch_block_s, with the code the real
// client gives back. A query's block is the one its last fetched row came from while rows of
// it are left (all of it, the rows already fetched too), else the next; a message's is always
// its next block.
int fetchBlock(ResultHandle &r, int &numOfRows, TAOS_ROW *rows)
{
    numOfRows = 0;
    if (r.isMessage()) {
        // Past the last block *rows is left as it was.
        if (!r.nextBlock()) return answersAs332() ? -1 : err::ClientInternalError;
    } else {
        *rows = nullptr;
        // 3.3.2 reports no code here; the 3.3.6 line the query's own.
        if (r.code != 0 || r.fields.empty()) return answersAs332() ? 0 : r.code;
        if (r.stopped) return 0;
        if (r.cursor >= r.blockEnd && !r.nextBlock()) return 0;
    }
    r.cursor = r.blockEnd;
    r.makeColumns();
    numOfRows = static_cast<int>(r.blockRows());
    *rows = r.columns.pointers.data();
    return 0;
}

// The current block's column col of r, when r has one: null for a column out of range.
bool inBlock(const ResultHandle &r, int col) { return col >= 0 && static_cast<std::size_t>(col) < r.fields.size(); }

} // namespace

// Sets the thread's last error to what the block fetch gave back, success too, as the 3.3.6
// function does.
TAOS_EXPORT int taos_fetch_block(TAOS_RES *res, TAOS_ROW *rows)
{
    Call c("taos_fetch_block");
    c.handle(res);
    c.ptr(rows);
    if (!res) {
        if (!answersAs332()) setLastError(0, "success");
        return c.retNum(0);
    }
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retNum(0);
    if (!rows) {
        setLastError(err::InvalidParameters, errorText(err::InvalidParameters));
        return c.retNum(0);
    }
    int n = 0;
    const int code = fetchBlock(*r, n, rows);
    // 3.3.2 leaves the thread's last error as it was.
    if (!answersAs332()) setLastError(code, code == 0 ? "success" : errorText(code));
    return c.retNum(n);
}

TAOS_EXPORT int taos_fetch_block_s(TAOS_RES *res, int *numOfRows, TAOS_ROW *rows)
{
    Call c("taos_fetch_block_s");
    c.handle(res);
    c.ptr(numOfRows);
    c.ptr(rows);
    if (!res) return c.retNum(0);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r)) return c.retNum(e);
    if (!numOfRows || !rows) {
        setLastError(err::InvalidParameters, errorText(err::InvalidParameters));
        return c.retNum(err::InvalidParameters);
    }
    return c.retNum(fetchBlock(*r, *numOfRows, rows));
}

TAOS_EXPORT TAOS_FIELD_E *taos_fetch_fields_e(TAOS_RES *res)
{
    Call c("taos_fetch_fields_e");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (!res || lookUp(c, Kind::Res, res, "result", r) || r->fields.empty()) return c.retPtr<TAOS_FIELD_E *>(nullptr);
    // Written in place, as taos_fetch_fields' array is, so that a message's stays where it is.
    r->fieldsE.resize(r->fields.size());
    for (std::size_t i = 0; i < r->fields.size(); ++i) {
        TAOS_FIELD_E &e = r->fieldsE[i];
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.name, r->fields[i].name, sizeof e.name);
        e.type = r->fields[i].type;
        e.bytes = r->fields[i].bytes;
    }
    return c.retPtr(r->fieldsE.data());
}

// Row row of the current block; true (null) for a row or column outside it.
TAOS_EXPORT bool taos_is_null(TAOS_RES *res, int32_t row, int32_t col)
{
    Call c("taos_is_null");
    c.handle(res);
    c.num(row);
    c.num(col);
    std::shared_ptr<ResultHandle> r;
    if (!res || lookUp(c, Kind::Res, res, "result", r)) return c.retNum(true);
    if (!inBlock(*r, col) || row < 0 || static_cast<std::size_t>(row) >= r->blockRows()) return c.retNum(true);
    const uint64_t *values = r->block->row(r->blockBegin + static_cast<std::size_t>(row));
    return c.retNum(slotIsNull(values, static_cast<std::size_t>(col)));
}

// Fills result[0..*rows) with whether each row of the current block is NULL in the column,
// *rows cut to the block's rows. Reports a bad argument only by its return, as the real one.
TAOS_EXPORT int taos_is_null_by_column(TAOS_RES *res, int columnIndex, bool result[], int *rows)
{
    Call c("taos_is_null_by_column");
    c.handle(res);
    c.num(columnIndex);
    c.ptr(result);
    c.ptr(rows);
    if (!res || !result || !rows || *rows <= 0 || columnIndex < 0) return c.retNum(err::InvalidParameters);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r, OnFault::CodeOnly)) return c.retNum(e);
    if (!inBlock(*r, columnIndex)) return c.retNum(err::InvalidParameters);
    *rows = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(*rows), r->blockRows()));
    for (int i = 0; i < *rows; ++i)
        result[i] = slotIsNull(r->block->row(r->blockBegin + static_cast<std::size_t>(i)),
                               static_cast<std::size_t>(columnIndex));
    return c.retNum(0);
}

// Where each value of a text column of the current block starts in its data (-1: NULL); null
// for a column of another type or out of range.
TAOS_EXPORT int *taos_get_column_data_offset(TAOS_RES *res, int columnIndex)
{
    Call c("taos_get_column_data_offset");
    c.handle(res);
    c.num(columnIndex);
    std::shared_ptr<ResultHandle> r;
    if (!res || lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<int *>(nullptr);
    if (!inBlock(*r, columnIndex) || !isText(static_cast<ColType>(r->fields[columnIndex].type)) || r->blockRows() == 0)
        return c.retPtr<int *>(nullptr);
    r->makeColumns();
    return c.retPtr(r->columns.offsets[columnIndex].data());
}

TAOS_EXPORT bool taos_is_update_query(TAOS_RES *res)
{
    Call c("taos_is_update_query");
    c.handle(res);
    return c.retNum(fieldCount(c, res) == 0);
}

// A query result gives no more rows; its code stays. Nothing for a message or no result.
TAOS_EXPORT void taos_stop_query(TAOS_RES *res)
{
    Call c("taos_stop_query");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (!res || lookUp(c, Kind::Res, res, "result", r) || r->isMessage()) return;
    r->stopped = true;
}

// The next block as taos_fetch_block takes it, in the server's own form, valid until the next
// fetch. Gives no code for what has no rows, as the real function.
TAOS_EXPORT int taos_fetch_raw_block(TAOS_RES *res, int *numOfRows, void **pData)
{
    Call c("taos_fetch_raw_block");
    c.handle(res);
    c.ptr(numOfRows);
    c.ptr(pData);
    if (!numOfRows || !pData) {
        setLastError(err::InvalidParameters, errorText(err::InvalidParameters));
        return c.retNum(err::InvalidParameters);
    }
    *numOfRows = 0;
    *pData = nullptr;
    if (!res) return c.retNum(0);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r)) return c.retNum(e);
    if (r->isMessage()) {
        if (!r->nextBlock()) return c.retNum(0);
    } else {
        if (r->code != 0 || r->fields.empty()) return c.retNum(answersAs332() ? 0 : r->code);
        if (r->stopped || (r->cursor >= r->blockEnd && !r->nextBlock())) return c.retNum(0);
    }
    r->cursor = r->blockEnd;
    r->makeRaw();
    *numOfRows = static_cast<int>(r->blockRows());
    *pData = r->raw.data();
    return c.retNum(0);
}

// Brings the next block of a query's rows on the callback thread and reports its number of
// rows to fp there (0 after the last, and for a failed query); taos_fetch_row then
// reads them. Nothing without fp.
TAOS_EXPORT void taos_fetch_rows_a(TAOS_RES *res, __taos_async_fn_t fp, void *param)
{
    Call c("taos_fetch_rows_a");
    c.handle(res);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    if (!res || !fp) return;
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r)) {
        runLater([fp, param, res, e] { fp(param, res, e); });
        return;
    }
    if (r->isMessage()) {
        runLater([fp, param, res] { fp(param, res, err::AppError); });
        return;
    }
    runLater([fp, param, res, r] {
        // A failed query has no rows to fetch: 0, as the real client says.
        int n = 0;
        if (r->code == 0 && !r->fields.empty() && !r->stopped && r->nextBlock()) n = static_cast<int>(r->blockRows());
        fp(param, res, n);
    });
}

// --- Not run by this library yet ---


TAOS_EXPORT TAOS_ROW *taos_result_block(TAOS_RES *res)
{
    Call c("taos_result_block");
    c.handle(res);
    unsupported(c);
    return c.retPtr<TAOS_ROW *>(nullptr);
}

TAOS_EXPORT const void *taos_get_raw_block(TAOS_RES *res)
{
    Call c("taos_get_raw_block");
    c.handle(res);
    unsupported(c);
    return c.retPtr<const void *>(nullptr);
}

TAOS_EXPORT void taos_fetch_raw_block_a(TAOS_RES *res, __taos_async_fn_t fp, void *param)
{
    Call c("taos_fetch_raw_block_a");
    c.handle(res);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    const int code = unsupported(c);
    if (fp) runLater([fp, param, res, code] { fp(param, res, code); });
}
