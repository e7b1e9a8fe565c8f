// Bound values of the QtSql driver as the client library's statement interface takes them: one
// TAOS_MULTI_BIND a placeholder, its values in arrays of the column's own type. Internal to the
// module: nothing here is installed.
#pragma once

#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <functional>
#include <vector>

namespace HalvernSqlBind {

// The type code a placeholder without a column of its own (a query's) is bound as, from the
// value's Qt type: bool BOOL, int INT, uint INT UNSIGNED, qlonglong BIGINT, qulonglong BIGINT
// UNSIGNED, float FLOAT, double DOUBLE, QByteArray VARBINARY, anything else (a QDateTime as its
// instant in UTC, with its offset, which the server reads in any precision) VARCHAR.
int typeForValue(const QVariant &value);

class Columns
{
public:
    // The precision (0 ms, 1 us, 2 ns) a QDateTime bound to a TIMESTAMP column is written in;
    // -1 when it cannot be known, which refuses such a value.
    using Precision = std::function<int()>;

    // Fills one bind per placeholder, of types[i] (the column's type, or -1: from the values),
    // with the rows of values[i] (every list as long). False with why set when a value does not
    // fit its column.
    bool fill(const std::vector<int> &types, const std::vector<QVariantList> &values, const Precision &precision,
              QString &why);

    TAOS_MULTI_BIND *binds() { return binds_.data(); }

private:
    struct Column {
        int type = 0;
        std::vector<char> data;
        std::vector<int32_t> lengths;
        std::vector<char> nulls;
    };
    std::vector<Column> columns_;
    std::vector<TAOS_MULTI_BIND> binds_;
    // A text column's values while it is filled: the ASCII texts written as they are, the others
    // converted.
    std::vector<const QString *> strings_;
    std::vector<QByteArray> converted_;
};

} // namespace HalvernSqlBind
