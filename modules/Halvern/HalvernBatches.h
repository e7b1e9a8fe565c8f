// What a HalvernRowBatch holds, and the reading of a consumed message into batches. Internal to
// the module.
#pragma once

#include "HalvernConsumer.h"
#include "HalvernValues.h"
#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QSharedData>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <cstdint>
#include <vector>

class HalvernRowBatchData : public QSharedData
{
public:
    QString topic;
    QString database;
    int vgroupId = 0;
    qint64 offset = 0;
    int precision = 0;
    int rows = 0;
    QVector<HalvernField> fields;
    // The columns' type codes, for the cells' reading.
    std::vector<int8_t> types;
    // The library's fields of the block, for the row's text.
    std::vector<TAOS_FIELD> libraryFields;
    // The values column by column. A fixed-size type's values follow each other, NULL or not
    // (`nulls` says which); a text or binary value is stored after its length as two bytes, as
    // the client library hands values out, where `offsets` says (-1 for NULL), so that the row's
    // text is printed from these copies.
    struct Column
    {
        std::vector<char> data;
        std::vector<int32_t> offsets;
        std::vector<bool> nulls;
    };
    std::vector<Column> columns;
    // The first row of each table's rows, and the table's name.
    std::vector<std::pair<int, QString>> tables;
    // Which message of the consumer this batch came from, for its commit.
    quint64 sequence = 0;

    // A cell's value, null for NULL; a text or binary value's two length bytes come first.
    const char *cell(int row, int column) const
    {
        const Column &c = columns[size_t(column)];
        if (HalvernValues::hasLength(types[size_t(column)])) {
            const int32_t at = c.offsets[size_t(row)];
            return at < 0 ? nullptr : c.data.data() + at;
        }
        if (c.nulls[size_t(row)])
            return nullptr;
        return c.data.data() + size_t(row) * size_t(HalvernValues::fixedSizeOf(types[size_t(column)]));
    }

    static const HalvernRowBatchData *of(const HalvernRowBatch &batch) { return batch.d.constData(); }
    static HalvernRowBatch make(HalvernRowBatchData *data);
};

namespace HalvernInternal {

// Reads every block of a consumed message into batches, one per run of blocks with the same
// columns. The vgroup's position after the message is given, as the caller asked the library.
QVector<HalvernRowBatch> batchesOf(TAOS_RES *msg, qint64 offset, quint64 sequence);

} // namespace HalvernInternal
