// Handle types of the client interface and the helpers its C functions share.
#pragma once

#include "capi/handles.h"
#include "server/server.h"
#include "taos.h"

#include <string>
#include <vector>

#define TAOS_EXPORT extern "C" __attribute__((visibility("default")))

namespace taosemb {

struct ConnHandle : Handle {
    ConnHandle() : Handle(Kind::Conn) {}
    SessionPtr session;
};

// A query result or a consumed message.
struct ResultHandle : Handle {
    ResultHandle() : Handle(Kind::Res) {}
    int code = 0;
    std::string message = "success";
    int affected = 0;
    Block own;              // rows of a query result
    Delivery delivery;      // a consumed message (delivery.message set)
    const Block *block = nullptr; // the block of the current row
    std::size_t blockIndex = 0;   // a message: which of its blocks that is
    std::vector<TAOS_FIELD> fields;
    std::vector<TAOS_FIELD_E> fieldsE; // taos_fetch_fields_e's, made from fields when asked
    std::vector<void *> row; // the current row
    std::vector<int> lengths;
    std::size_t cursor = 0;
    // The rows of block that one fetch of the real client brings, [blockBegin, blockEnd): a
    // query's come kQueryBlockRows at a time, a message's a block of it at a time.
    std::size_t blockBegin = 0;
    std::size_t blockEnd = 0;
    bool stopped = false; // taos_stop_query

    // The current block column by column, as taos_fetch_block gives it, made when first asked:
    // a fixed-size column's values one after the other, a text column's each a 16-bit length
    // and its bytes at its offset (-1 for NULL).
    struct Columns {
        bool made = false;
        std::vector<std::vector<char>> data;
        std::vector<std::vector<int32_t>> offsets;
        std::vector<void *> pointers; // the TAOS_ROW of the block
    } columns;
    std::vector<char> raw; // the current block in the server's own form (taos_fetch_raw_block)

    bool isMessage() const { return delivery.message != nullptr; }
    // Sets fields/row/lengths up for b (may be null: no rows).
    void attach(const Block *b);
    // A message: makes the block holding the next row current; false after the last row. The
    // fields of every block are written into one array, as the client library does: a caller
    // must look at them again whenever the block changes.
    bool nextMessageRow();
    // Makes the next block current, its first row the next to fetch; false when none is left.
    bool nextBlock();
    std::size_t blockRows() const { return blockEnd - blockBegin; }
    // Makes columns for the current block.
    void makeColumns();
    // Makes raw for the current block.
    void makeRaw();
    // A message: the table of the current block, null before the first row.
    const char *tableName() const;
};

struct ConfHandle : Handle {
    ConfHandle() : Handle(Kind::Conf) {}
    ConsumerSettings settings;
    bool hostSet = false;
    std::string host;
    std::string user = "root";
    std::string pass = initialRootPassword();
    int port = 0;
    tmq_commit_cb *autoCommitCb = nullptr;
    void *autoCommitParam = nullptr;
};

struct ListHandle : Handle {
    ListHandle() : Handle(Kind::List) {}
    std::vector<std::string> topics;
    std::vector<char *> names; // tmq_list_to_c_array's array, into topics
};

struct TmqHandle : Handle {
    TmqHandle() : Handle(Kind::Tmq) {}
    ConsumerPtr consumer;
    tmq_commit_cb *autoCommitCb = nullptr;
    void *autoCommitParam = nullptr;
};

// How taos_print_row writes FLOAT and DOUBLE: Fixed as the 3.3.2 client does (%f), General as
// the 3.3.6 line does (%.6g, %.15g). It follows the version in use (base/version.h) unless the
// setting HALVERN_TAOS_FLOAT_FORMAT ("general" or "fixed") or the test control chose one.
enum class FloatFormat : int { Fixed, General };
FloatFormat floatFormat();
void setFloatFormat(FloatFormat f);
void resetFloatFormat(); // back to the process's setting (or to following the version)

// Rows a query's result brings per fetch, as the real server sends them.
constexpr std::size_t kQueryBlockRows = 4096;

// Longest text of one number, bool or timestamp: a negative double at its largest under %f is a
// sign, 309 digits, a point and 6 digits.
constexpr int kMaxNumberText = 317;

// The calling thread's last error (taos_errno(NULL), taos_errstr(NULL), tmq_err2str).
void setLastError(int code, const std::string &text);
int lastErrorCode();
const char *lastErrorText();

} // namespace taosemb
