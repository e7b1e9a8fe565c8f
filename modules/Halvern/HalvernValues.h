// The one conversion of the client library's values to Qt types, for consumed messages and query
// results alike. Internal to the module: nothing here is installed.
//
// A value is given as the client library hands it out of a row (taos_fetch_row) or a block: a
// pointer to the value, for the text and binary types its bytes with their length
// (taos_fetch_lengths), and a null pointer for NULL.
#pragma once

#include <QtCore/QVariant>

#include <cstdint>

namespace HalvernValues {

// The Qt type (a QMetaType id) a column of the client library's type code gives: BOOL bool;
// TINYINT, SMALLINT, INT int; BIGINT qlonglong; UTINYINT, USMALLINT, UINT uint; UBIGINT
// qulonglong; FLOAT float; DOUBLE double; TIMESTAMP QDateTime; VARCHAR/BINARY, NCHAR and JSON
// QString; VARBINARY, GEOMETRY and types without a Qt form of their own QByteArray.
int metaTypeOf(int type);

// The null QVariant of a column's type: isNull() true, its type metaTypeOf(type).
QVariant nullOf(int type);

// A value of a column of the given type. data null gives nullOf(type). length is the value's
// length in bytes for the text and binary types (ignored for the others); precision is the
// timestamp's (0 ms, 1 us, 2 ns, as taos_result_precision answers). A TIMESTAMP is a QDateTime in
// UTC, to the millisecond (the finer digits are in the raw integer); text is decoded from UTF-8;
// binary values are their bytes as stored, NULs included.
QVariant valueOf(int type, const void *data, int length, int precision);

// A raw timestamp of the given precision in milliseconds since the epoch, rounded down (a time
// before 1970 goes to the millisecond before it, not after).
qint64 millisecondsOf(int64_t raw, int precision);

// Whether values of the type have a length of their own (taos_fetch_lengths), rather than the
// fixed size of the type.
bool hasLength(int type);

// The size in bytes of a value of a fixed-size type; 0 for the types with a length of their own.
int fixedSizeOf(int type);

} // namespace HalvernValues
