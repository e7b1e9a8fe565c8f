#include "HalvernSqlBind.h"

#include <QtCore/QDateTime>
#include <QtCore/QMetaType>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace HalvernSqlBind {

namespace {

// The value's type, read from the variant itself: a batch asks it of every value, and
// QVariant::userType() (Qt 5) is a call each time.
int metaTypeId(const QVariant &v)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return v.data_ptr().type().id();
#else
    return int(v.data_ptr().type);
#endif
}

const char *typeName(int type)
{
    switch (type) {
    case TSDB_DATA_TYPE_BOOL: return "BOOL";
    case TSDB_DATA_TYPE_TINYINT: return "TINYINT";
    case TSDB_DATA_TYPE_SMALLINT: return "SMALLINT";
    case TSDB_DATA_TYPE_INT: return "INT";
    case TSDB_DATA_TYPE_BIGINT: return "BIGINT";
    case TSDB_DATA_TYPE_UTINYINT: return "TINYINT UNSIGNED";
    case TSDB_DATA_TYPE_USMALLINT: return "SMALLINT UNSIGNED";
    case TSDB_DATA_TYPE_UINT: return "INT UNSIGNED";
    case TSDB_DATA_TYPE_UBIGINT: return "BIGINT UNSIGNED";
    case TSDB_DATA_TYPE_FLOAT: return "FLOAT";
    case TSDB_DATA_TYPE_DOUBLE: return "DOUBLE";
    case TSDB_DATA_TYPE_TIMESTAMP: return "TIMESTAMP";
    case TSDB_DATA_TYPE_VARCHAR: return "VARCHAR";
    case TSDB_DATA_TYPE_NCHAR: return "NCHAR";
    case TSDB_DATA_TYPE_JSON: return "JSON";
    case TSDB_DATA_TYPE_VARBINARY: return "VARBINARY";
    case TSDB_DATA_TYPE_GEOMETRY: return "GEOMETRY";
    default: return "this type";
    }
}

// The size of a value of a fixed-size type; 0 for the types whose values have lengths.
int fixedSize(int type)
{
    switch (type) {
    case TSDB_DATA_TYPE_BOOL:
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_UTINYINT: return 1;
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_USMALLINT: return 2;
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_FLOAT: return 4;
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_UBIGINT:
    case TSDB_DATA_TYPE_DOUBLE:
    case TSDB_DATA_TYPE_TIMESTAMP: return 8;
    default: return 0;
    }
}

bool isUnsignedValue(int id)
{
    return id == QMetaType::UInt || id == QMetaType::ULongLong || id == QMetaType::UShort || id == QMetaType::UChar
           || id == QMetaType::ULong;
}

// An integer of the column's type T from a value, refused when it does not hold one in T's range
// (a value cut to fit would be stored as another number).
template <typename T> bool integer(const QVariant &v, char *out)
{
    bool ok = false;
    T result;
    const int id = metaTypeId(v);
    if (id == QMetaType::Double || id == QMetaType::Float) {
        const double d = v.toDouble();
        if (!(d >= double(std::numeric_limits<T>::min()) && d <= double(std::numeric_limits<T>::max())) || d != qint64(d))
            return false;
        result = T(d);
        ok = true;
    } else if (std::is_signed<T>::value) {
        if (isUnsignedValue(id)) {
            const qulonglong u = v.toULongLong(&ok);
            ok = ok && u <= qulonglong(std::numeric_limits<T>::max());
            result = T(u);
        } else {
            const qlonglong s = v.toLongLong(&ok);
            ok = ok && s >= qlonglong(std::numeric_limits<T>::min()) && s <= qlonglong(std::numeric_limits<T>::max());
            result = T(s);
        }
    } else {
        if (isUnsignedValue(id) || id == QMetaType::QString || id == QMetaType::QByteArray) {
            const qulonglong u = v.toULongLong(&ok);
            ok = ok && u <= qulonglong(std::numeric_limits<T>::max());
            result = T(u);
        } else {
            const qlonglong s = v.toLongLong(&ok);
            ok = ok && s >= 0 && qulonglong(s) <= qulonglong(std::numeric_limits<T>::max());
            result = T(s);
        }
    }
    if (!ok)
        return false;
    std::memcpy(out, &result, sizeof result);
    return true;
}

// A timestamp in the column's precision: a QDateTime (or QDate) as its instant, a number as the
// raw value in that precision, a text in ISO 8601.
bool timestamp(const QVariant &v, const Columns::Precision &precision, char *out, QString &why)
{
    const int id = metaTypeId(v);
    qint64 raw = 0;
    if (id == QMetaType::QDateTime || id == QMetaType::QDate || id == QMetaType::QString) {
        const QDateTime t = id == QMetaType::QString ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs)
                                                     : v.toDateTime();
        if (!t.isValid()) {
            why = QStringLiteral("it is no valid date and time");
            return false;
        }
        const int p = precision();
        if (p < 0) {
            why = QStringLiteral("the precision of the table's timestamps is not known");
            return false;
        }
        const qint64 per = p == 2 ? 1000000 : p == 1 ? 1000 : 1;
        if (__builtin_mul_overflow(t.toMSecsSinceEpoch(), per, &raw)) {
            why = QStringLiteral("it is out of the precision's range");
            return false;
        }
    } else {
        bool ok = false;
        raw = v.toLongLong(&ok);
        if (!ok) {
            why = QStringLiteral("it is no timestamp");
            return false;
        }
    }
    std::memcpy(out, &raw, sizeof raw);
    return true;
}

// A value of a fixed-size type into out; false with why set when it does not fit.
bool fixed(int type, const QVariant &v, const Columns::Precision &precision, char *out, QString &why)
{
    bool ok = true;
    switch (type) {
    case TSDB_DATA_TYPE_BOOL: {
        const int8_t b = v.toBool() ? 1 : 0;
        std::memcpy(out, &b, 1);
        return true;
    }
    case TSDB_DATA_TYPE_TINYINT: ok = integer<int8_t>(v, out); break;
    case TSDB_DATA_TYPE_SMALLINT: ok = integer<int16_t>(v, out); break;
    case TSDB_DATA_TYPE_INT: ok = integer<int32_t>(v, out); break;
    case TSDB_DATA_TYPE_BIGINT: ok = integer<int64_t>(v, out); break;
    case TSDB_DATA_TYPE_UTINYINT: ok = integer<uint8_t>(v, out); break;
    case TSDB_DATA_TYPE_USMALLINT: ok = integer<uint16_t>(v, out); break;
    case TSDB_DATA_TYPE_UINT: ok = integer<uint32_t>(v, out); break;
    case TSDB_DATA_TYPE_UBIGINT: ok = integer<uint64_t>(v, out); break;
    case TSDB_DATA_TYPE_FLOAT: {
        const float f = v.toFloat(&ok);
        std::memcpy(out, &f, sizeof f);
        break;
    }
    case TSDB_DATA_TYPE_DOUBLE: {
        const double d = v.toDouble(&ok);
        std::memcpy(out, &d, sizeof d);
        break;
    }
    case TSDB_DATA_TYPE_TIMESTAMP: return timestamp(v, precision, out, why);
    default: ok = false; break;
    }
    if (!ok)
        why = QStringLiteral("it is no value of %1 or out of its range").arg(QLatin1String(typeName(type)));
    return ok;
}

// The bytes of a value of a type with lengths: texts as UTF-8, bytes as they are, a QDateTime as
// its instant in UTC in ISO 8601.
QByteArray bytesOf(const QVariant &v)
{
    switch (metaTypeId(v)) {
    case QMetaType::QByteArray: return v.toByteArray();
    case QMetaType::QDateTime:
        return v.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8() + "Z";
    default: return v.toString().toUtf8();
    }
}

// The Qt type whose values a column of the type takes as they are (same size and layout), or
// UnknownType.
int naturalTypeOf(int type)
{
    switch (type) {
    case TSDB_DATA_TYPE_INT: return QMetaType::Int;
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_TIMESTAMP: return QMetaType::LongLong;
    case TSDB_DATA_TYPE_UINT: return QMetaType::UInt;
    case TSDB_DATA_TYPE_UBIGINT: return QMetaType::ULongLong;
    case TSDB_DATA_TYPE_FLOAT: return QMetaType::Float;
    case TSDB_DATA_TYPE_DOUBLE: return QMetaType::Double;
    default: return QMetaType::UnknownType;
    }
}

// QVariant::isNull() without its call for the types of most values, whose null is a variant made
// null (and in Qt 5 a null QString too, as QVariant::isNull() says there).
bool isNullValue(const QVariant &v, int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return v.data_ptr().is_null;
    case QMetaType::QString:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        return v.data_ptr().is_null;
#else
        return v.data_ptr().is_null || static_cast<const QString *>(v.constData())->isNull();
#endif
    default:
        return v.isNull();
    }
}

bool isAscii(const QString &text)
{
    const QChar *chars = text.constData();
    for (int i = 0, n = int(text.size()); i < n; ++i)
        if (chars[i].unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

int typeForValue(const QVariant &value)
{
    switch (metaTypeId(value)) {
    case QMetaType::Bool: return TSDB_DATA_TYPE_BOOL;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char: return TSDB_DATA_TYPE_INT;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar: return TSDB_DATA_TYPE_UINT;
    case QMetaType::LongLong:
    case QMetaType::Long: return TSDB_DATA_TYPE_BIGINT;
    case QMetaType::ULongLong:
    case QMetaType::ULong: return TSDB_DATA_TYPE_UBIGINT;
    case QMetaType::Float: return TSDB_DATA_TYPE_FLOAT;
    case QMetaType::Double: return TSDB_DATA_TYPE_DOUBLE;
    case QMetaType::QByteArray: return TSDB_DATA_TYPE_VARBINARY;
    default: return TSDB_DATA_TYPE_VARCHAR;
    }
}

bool Columns::fill(const std::vector<int> &types, const std::vector<QVariantList> &values, const Precision &precision,
                   QString &why)
{
    const int count = int(types.size());
    const int rows = values.empty() ? 0 : int(values.front().size());
    // The arrays of the last run are reused: a statement run many times allocates once.
    columns_.resize(std::size_t(count));
    binds_.assign(std::size_t(count), TAOS_MULTI_BIND());
    for (int c = 0; c < count; ++c) {
        Column &col = columns_[std::size_t(c)];
        const QVariantList &list = values[std::size_t(c)];
        col.type = types[std::size_t(c)] >= 0 ? types[std::size_t(c)] : (rows > 0 ? typeForValue(list.at(0)) : TSDB_DATA_TYPE_VARCHAR);
        col.nulls.assign(std::size_t(rows), 0);
        const int size = fixedSize(col.type);
        std::size_t stride = std::size_t(size);
        const auto refuse = [&](int r, const QString &reason) {
            why = QStringLiteral("the value of placeholder %1%2 does not fit its column (%3): %4")
                      .arg(c + 1)
                      .arg(rows > 1 ? QStringLiteral(" in row %1").arg(r + 1) : QString())
                      .arg(QLatin1String(typeName(col.type)), reason);
            return false;
        };
        if (size > 0) {
            col.data.resize(std::size_t(rows) * stride);
            col.lengths.clear();
            char *out = col.data.data();
            // A value of the column's own layout is copied as it is; any other is converted.
            const int natural = naturalTypeOf(col.type);
            for (int r = 0; r < rows; ++r, out += stride) {
                const QVariant &v = list.at(r);
                const int id = metaTypeId(v);
                if (isNullValue(v, id)) {
                    col.nulls[std::size_t(r)] = 1;
                    continue;
                }
                if (id == natural) {
                    std::memcpy(out, v.constData(), stride);
                    continue;
                }
                QString reason;
                if (!fixed(col.type, v, precision, out, reason))
                    return refuse(r, reason);
            }
        } else {
            // Texts of ASCII only (most) are written straight into the column; any other value is
            // converted once and copied.
            col.lengths.assign(std::size_t(rows), 0);
            strings_.assign(std::size_t(rows), nullptr);
            // Entries are written before they are read (a row that is neither NULL nor ASCII).
            converted_.resize(std::size_t(rows));
            stride = 1;
            for (int r = 0; r < rows; ++r) {
                const QVariant &v = list.at(r);
                const int id = metaTypeId(v);
                if (isNullValue(v, id)) {
                    col.nulls[std::size_t(r)] = 1;
                    continue;
                }
                const QString *text = id == QMetaType::QString ? static_cast<const QString *>(v.constData()) : nullptr;
                if (text && isAscii(*text)) {
                    strings_[std::size_t(r)] = text;
                    col.lengths[std::size_t(r)] = int32_t(text->size());
                } else {
                    converted_[std::size_t(r)] = bytesOf(v);
                    col.lengths[std::size_t(r)] = int32_t(converted_[std::size_t(r)].size());
                }
                stride = std::max(stride, std::size_t(col.lengths[std::size_t(r)]));
            }
            col.data.resize(std::size_t(rows) * stride);
            char *out = col.data.data();
            for (int r = 0; r < rows; ++r, out += stride) {
                if (const QString *text = strings_[std::size_t(r)]) {
                    const QChar *chars = text->constData();
                    for (int i = 0, n = int(text->size()); i < n; ++i)
                        out[i] = char(chars[i].unicode());
                } else if (!col.nulls[std::size_t(r)]) {
                    const QByteArray &t = converted_[std::size_t(r)];
                    std::memcpy(out, t.constData(), std::size_t(t.size()));
                }
            }
        }
        TAOS_MULTI_BIND &b = binds_[std::size_t(c)];
        b.buffer_type = col.type;
        b.buffer = col.data.data();
        b.buffer_length = stride;
        b.length = col.lengths.empty() ? nullptr : col.lengths.data();
        b.is_null = col.nulls.data();
        b.num = rows;
    }
    return true;
}

} // namespace HalvernSqlBind
