#include "HalvernValues.h"

#include "QtText.h"
#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <cstring>

namespace HalvernValues {

namespace {

// Values of a row are not aligned for their type (a block packs them), so each is copied out.
template <typename T> T read(const void *data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

QVariant nullOfMetaType(int id)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QVariant(QMetaType(id));
#else
    return QVariant(QVariant::Type(id));
#endif
}

// QString::fromUtf8 drops a leading U+FEFF as a byte-order mark: a value that starts with one
// takes the decoding that keeps it (and is slower).
QString text(const char *bytes, int length)
{
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        return HalvernInternal::utf8Text(bytes, length);
    return QString::fromUtf8(bytes, length);
}

} // namespace

int metaTypeOf(int type)
{
    switch (type) {
    case TSDB_DATA_TYPE_BOOL:
        return QMetaType::Bool;
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_INT:
        return QMetaType::Int;
    case TSDB_DATA_TYPE_BIGINT:
        return QMetaType::LongLong;
    case TSDB_DATA_TYPE_UTINYINT:
    case TSDB_DATA_TYPE_USMALLINT:
    case TSDB_DATA_TYPE_UINT:
        return QMetaType::UInt;
    case TSDB_DATA_TYPE_UBIGINT:
        return QMetaType::ULongLong;
    case TSDB_DATA_TYPE_FLOAT:
        return QMetaType::Float;
    case TSDB_DATA_TYPE_DOUBLE:
        return QMetaType::Double;
    case TSDB_DATA_TYPE_TIMESTAMP:
        return QMetaType::QDateTime;
    case TSDB_DATA_TYPE_VARCHAR:
    case TSDB_DATA_TYPE_NCHAR:
    case TSDB_DATA_TYPE_JSON:
        return QMetaType::QString;
    default:
        // VARBINARY and GEOMETRY are bytes; so is any type this conversion does not know (a
        // newer server's), rather than a value that claims a meaning it does not have.
        return QMetaType::QByteArray;
    }
}

QVariant nullOf(int type)
{
    return nullOfMetaType(metaTypeOf(type));
}

int fixedSizeOf(int type)
{
    switch (type) {
    case TSDB_DATA_TYPE_BOOL:
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_UTINYINT:
        return 1;
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_USMALLINT:
        return 2;
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_FLOAT:
        return 4;
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_UBIGINT:
    case TSDB_DATA_TYPE_DOUBLE:
    case TSDB_DATA_TYPE_TIMESTAMP:
        return 8;
    default:
        return 0;
    }
}

bool hasLength(int type)
{
    return fixedSizeOf(type) == 0;
}

qint64 millisecondsOf(int64_t raw, int precision)
{
    const int64_t per = precision == 2 ? 1000000 : precision == 1 ? 1000 : 1;
    if (per == 1)
        return raw;
    int64_t ms = raw / per;
    if (raw % per < 0)
        --ms; // division rounds toward zero; a time before 1970 belongs to the earlier millisecond
    return ms;
}

QVariant valueOf(int type, const void *data, int length, int precision)
{
    if (!data)
        return nullOf(type);
    const char *bytes = static_cast<const char *>(data);
    switch (type) {
    case TSDB_DATA_TYPE_BOOL:
        return QVariant(read<int8_t>(data) != 0);
    case TSDB_DATA_TYPE_TINYINT:
        return QVariant(int(read<int8_t>(data)));
    case TSDB_DATA_TYPE_SMALLINT:
        return QVariant(int(read<int16_t>(data)));
    case TSDB_DATA_TYPE_INT:
        return QVariant(int(read<int32_t>(data)));
    case TSDB_DATA_TYPE_BIGINT:
        return QVariant(qlonglong(read<int64_t>(data)));
    case TSDB_DATA_TYPE_UTINYINT:
        return QVariant(uint(read<uint8_t>(data)));
    case TSDB_DATA_TYPE_USMALLINT:
        return QVariant(uint(read<uint16_t>(data)));
    case TSDB_DATA_TYPE_UINT:
        return QVariant(uint(read<uint32_t>(data)));
    case TSDB_DATA_TYPE_UBIGINT:
        return QVariant(qulonglong(read<uint64_t>(data)));
    case TSDB_DATA_TYPE_FLOAT:
        return QVariant(read<float>(data));
    case TSDB_DATA_TYPE_DOUBLE:
        return QVariant(read<double>(data));
    case TSDB_DATA_TYPE_TIMESTAMP:
        return QVariant(QDateTime::fromMSecsSinceEpoch(millisecondsOf(read<int64_t>(data), precision), Qt::UTC));
    case TSDB_DATA_TYPE_VARCHAR:
    case TSDB_DATA_TYPE_NCHAR:
    case TSDB_DATA_TYPE_JSON:
        return QVariant(text(bytes, length < 0 ? 0 : length));
    default:
        return QVariant(QByteArray(bytes, length < 0 ? 0 : length));
    }
}

} // namespace HalvernValues
