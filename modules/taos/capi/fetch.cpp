// The client interface's fetches: a result's rows, fields and lengths, and their printing.
//
// TAOS_FIELD.bytes is the type's size for fixed-size types, n for VARCHAR(n)/BINARY(n), and n
// (characters) for NCHAR(n), as the real client reports it: an NCHAR value arrives as UTF-8 of
// up to 4n bytes, so only taos_fetch_lengths bounds its text.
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
    if (!r->block || r->fields.empty() || r->cursor >= r->block->rowCount()) return c.retPtr<TAOS_ROW>(nullptr);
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
    Call c("taos_fetch_lengths");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<int *>(nullptr);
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
