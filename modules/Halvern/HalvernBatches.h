// What a HalvernRowBatch holds, and the reading of a consumed message into batches. Internal to
// the module.
#pragma once

#include "HalvernConsumer.h"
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
    // Where each cell's value starts in `values` (row by row), -1 for NULL. A value of a type
    // with a length of its own is stored after its length as two bytes, as the client library
    // hands values out, so that the row's text is printed from these copies.
    std::vector<int32_t> cells;
    std::vector<char> values;
    // The first row of each table's rows, and the table's name.
    std::vector<std::pair<int, QString>> tables;
    // Which message of the consumer this batch came from, for its commit.
    quint64 sequence = 0;

    const char *cell(int row, int column) const
    {
        const int32_t at = cells[size_t(row) * types.size() + size_t(column)];
        return at < 0 ? nullptr : values.data() + at;
    }

    static const HalvernRowBatchData *of(const HalvernRowBatch &batch) { return batch.d.constData(); }
    static HalvernRowBatch make(HalvernRowBatchData *data);
};

namespace HalvernInternal {

// Reads every row of a consumed message into batches, one per run of blocks with the same
// columns. The vgroup's position after the message is given, as the caller asked the library.
// `error` is the library's code when a fetch failed (the rows read before it are kept).
QVector<HalvernRowBatch> batchesOf(TAOS_RES *msg, qint64 offset, quint64 sequence, int &error);

} // namespace HalvernInternal
