/*
 * Copies the blocks of one polled message into batches that own their bytes, and answers questions
 * about a batch by row and column. batchesOf drains the message block by block, appendColumn packs
 * each block's columns behind the rows already gathered, and a change of columns closes one batch
 * and opens the next. The accessors read that packed data through the shared d pointer,
 * bounds-checking their indexes and returning a neutral value for a bad one. Texts keep the
 * library's layout, a two-byte length before the bytes, so text() can hand pointers back to the
 * library for printing.
 */
#include "HalvernBatches.h"

#include "HalvernValues.h"
#include "RowTextBound.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <cstring>
#include <string>

HalvernRowBatch HalvernRowBatchData::make(HalvernRowBatchData *data)
{
    HalvernRowBatch batch;
    batch.d = data;
    return batch;
}

// A default batch gets data of its own, so the accessors can use d without a null check.
HalvernRowBatch::HalvernRowBatch() : d(new HalvernRowBatchData) {}
HalvernRowBatch::HalvernRowBatch(const HalvernRowBatch &other) = default;
HalvernRowBatch &HalvernRowBatch::operator=(const HalvernRowBatch &other) = default;
HalvernRowBatch::~HalvernRowBatch() = default;

QString HalvernRowBatch::topic() const { return d->topic; }
QString HalvernRowBatch::database() const { return d->database; }
int HalvernRowBatch::vgroupId() const { return d->vgroupId; }
qint64 HalvernRowBatch::offset() const { return d->offset; }
int HalvernRowBatch::precision() const { return d->precision; }
int HalvernRowBatch::rowCount() const { return d->rows; }
int HalvernRowBatch::columnCount() const { return int(d->types.size()); }
QVector<HalvernField> HalvernRowBatch::fields() const { return d->fields; }

QString HalvernRowBatch::tableName(int row) const
{
    if (row < 0 || row >= d->rows || d->tables.empty())
        return QString();
    // The last table whose first row is at or before `row`.
    const auto next = std::upper_bound(d->tables.begin(), d->tables.end(), row,
                                       [](int r, const std::pair<int, QString> &t) { return r < t.first; });
    // Stepping back is valid because batchesOf enters the first table at row 0. With tables
    // starting at rows 0 and 3, row 2 finds the entry for 3 and steps back to 0; row 3 finds the
    // end and steps back to 3.
    return std::prev(next)->second;
}

QVariant HalvernRowBatch::value(int row, int column) const
{
    if (row < 0 || row >= d->rows || column < 0 || column >= columnCount())
        return QVariant();
    const int type = d->types[size_t(column)];
    const char *at = d->cell(row, column);
    // NULLs and fixed-size values carry no length prefix, so they go on with length 0; a NULL must
    // not reach the read below.
    if (!at || !HalvernValues::hasLength(type))
        return HalvernValues::valueOf(type, at, 0, d->precision);
    uint16_t length;
    // Values are packed end to end without padding, so the length may lie at an odd address and is
    // copied out rather than read through a cast pointer.
    std::memcpy(&length, at, sizeof length);
    return HalvernValues::valueOf(type, at + 2, length, d->precision);
}

bool HalvernRowBatch::isNull(int row, int column) const
{
    // A cell outside the batch is not reported as NULL, although value() gives an invalid variant
    // for it.
    if (row < 0 || row >= d->rows || column < 0 || column >= columnCount())
        return false;
    return d->cell(row, column) == nullptr;
}

// The raw count in the unit precision() tells. 0 also stands for a NULL, a column of another type
// and a bad index, so a caller that must tell them apart asks isNull() first.
qint64 HalvernRowBatch::timestamp(int row, int column) const
{
    if (row < 0 || row >= d->rows || column < 0 || column >= columnCount()
        || d->types[size_t(column)] != TSDB_DATA_TYPE_TIMESTAMP)
        return 0;
    const char *at = d->cell(row, column);
    if (!at)
        return 0;
    int64_t raw;
    std::memcpy(&raw, at, sizeof raw);
    return raw;
}

QByteArray HalvernRowBatch::text(int row) const
{
    if (row < 0 || row >= d->rows)
        return QByteArray();
    const size_t columns = d->types.size();
    // The library prints from value pointers, a text value's length in the two bytes before it.
    std::vector<void *> pointers(columns);
    // Starts at zero and stays so for NULLs and fixed-size values.
    std::vector<int> lengths(columns);
    for (size_t c = 0; c < columns; ++c) {
        const char *at = d->cell(row, int(c));
        if (at && HalvernValues::hasLength(d->types[c])) {
            uint16_t length;
            std::memcpy(&length, at, sizeof length);
            lengths[c] = length;
            at += 2;
        }
        pointers[c] = const_cast<char *>(at);
    }
    TAOS_FIELD *fields = const_cast<TAOS_FIELD *>(d->libraryFields.data());
    HalvernInternal::RowTextBound bound;
    bound.reset(fields, int(columns));
    // taos_print_row is given no buffer size, so the room must be worked out from this row's text
    // lengths before it prints.
    size_t need = bound.fixed;
    bound.forRow(lengths.data(), need);
    std::vector<char> buffer(need, '\0');
    const int printed = taos_print_row(buffer.data(), pointers.data(), fields, int(columns));
    if (printed < 0)
        return QByteArray();
    // As Halvern's callback receives it.
    std::string withNuls;
    return QByteArray(HalvernInternal::rowTextForCallback(buffer.data(), printed, need, withNuls));
}

// Of the 3.3.6 line's client library only: 3.3.2.0's has none, so the module resolves it when it
// is loaded, null where the library lacks it.
#pragma weak taos_is_null_by_column

namespace HalvernInternal {

namespace {

// Compares declared width as well as name and type, so a widened text column also starts a new
// batch. The count is checked first, so fields may be null when count is 0.
bool sameColumns(const std::vector<TAOS_FIELD> &kept, const TAOS_FIELD *fields, int count)
{
    if (kept.size() != size_t(count))
        return false;
    for (int i = 0; i < count; ++i) {
        if (kept[size_t(i)].type != fields[i].type || kept[size_t(i)].bytes != fields[i].bytes
            || std::strcmp(kept[size_t(i)].name, fields[i].name) != 0)
            return false;
    }
    return true;
}

// Appends one block's column to the batch's.
void appendColumn(TAOS_RES *msg, int index, int type, const char *values, int rows, HalvernRowBatchData::Column &out,
                  std::vector<char> &isNull)
{
    if (const int size = HalvernValues::fixedSizeOf(type)) {
        // NULL cells are copied too and keep their slot, so row r stays at r * size: the third
        // value of a 4-byte column begins at byte 8.
        out.data.insert(out.data.end(), values, values + size_t(rows) * size_t(size));
        // The NULLs of a block column at once where the library offers it, else cell by cell.
        isNull.assign(size_t(rows), 0);
        int counted = rows;
        // The address is tested before the call, as the weak symbol may be null. An error or a
        // count other than rows discards the bulk answer, and the loop rewrites every entry.
        if (!&taos_is_null_by_column
            || taos_is_null_by_column(msg, index, reinterpret_cast<bool *>(isNull.data()), &counted) != 0
            || counted != rows) {
            for (int r = 0; r < rows; ++r)
                isNull[size_t(r)] = taos_is_null(msg, r, index) ? 1 : 0;
        }
        for (int r = 0; r < rows; ++r)
            out.nulls.push_back(isNull[size_t(r)] != 0);
        return;
    }
    const int *offsets = taos_get_column_data_offset(msg, index);
    for (int r = 0; r < rows; ++r) {
        const int at = offsets ? offsets[r] : -1;
        if (at < 0) {
            out.offsets.push_back(-1);
            continue;
        }
        uint16_t length;
        std::memcpy(&length, values + at, sizeof length);
        // Taken before the bytes are appended, so it is the position in the batch, not in the
        // block. With 10 bytes already held, a 3-byte text is recorded at 10, takes 5 bytes with
        // its prefix, and the next starts at 15.
        out.offsets.push_back(int32_t(out.data.size()));
        out.data.insert(out.data.end(), values + at, values + at + 2 + length);
    }
}

} // namespace

QVector<HalvernRowBatch> batchesOf(TAOS_RES *msg, qint64 offset, quint64 sequence)
{
    QVector<HalvernRowBatch> batches;
    const char *topic = tmq_get_topic_name(msg);
    const char *database = tmq_get_db_name(msg);
    const QString topicName = QString::fromUtf8(topic ? topic : "");
    const QString databaseName = QString::fromUtf8(database ? database : "");
    const int vgroup = tmq_get_vgroup_id(msg);

    HalvernRowBatchData *current = nullptr;
    std::vector<char> isNull;
    // Clearing current after the handover keeps a finished batch from being appended twice or
    // written to again.
    auto finish = [&] {
        if (current)
            batches.append(HalvernRowBatchData::make(current));
        current = nullptr;
    };
    for (;;) {
        TAOS_ROW block = nullptr;
        const int rows = taos_fetch_block(msg, &block);
        if (rows <= 0 || !block)
            break;
        // Read anew for every block, since blocks of one message may differ in their columns.
        TAOS_FIELD *fields = taos_fetch_fields(msg);
        const int count = fields ? taos_field_count(msg) : 0;
        if (!current || !sameColumns(current->libraryFields, fields, count)) {
            finish();
            current = new HalvernRowBatchData;
            current->topic = topicName;
            current->database = databaseName;
            current->vgroupId = vgroup;
            current->offset = offset;
            current->sequence = sequence;
            current->precision = taos_result_precision(msg);
            current->libraryFields.assign(fields, fields + count);
            current->columns.resize(size_t(count));
            current->fields.reserve(count);
            for (int i = 0; i < count; ++i) {
                current->types.push_back(fields[i].type);
                current->fields.append({QString::fromUtf8(fields[i].name), fields[i].type, fields[i].bytes});
            }
        }
        const char *table = tmq_get_table_name(msg);
        const QString name = QString::fromUtf8(table ? table : "");
        // Neighbouring blocks of one table share an entry. Blocks of 2 and 3 rows from one table,
        // then 1 row from another, give entries at rows 0 and 5.
        if (current->tables.empty() || current->tables.back().second != name)
            current->tables.emplace_back(current->rows, name);
        for (int c = 0; c < count; ++c)
            appendColumn(msg, c, current->types[size_t(c)], static_cast<const char *>(block[c]), rows,
                         current->columns[size_t(c)], isNull);
        // Must come after the table entry above, which takes the count before this block as its
        // first row.
        current->rows += rows;
    }
    // Hands over the last open batch; a message without rows leaves the list empty.
    finish();
    return batches;
}

} // namespace HalvernInternal
