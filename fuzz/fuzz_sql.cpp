// Fuzz target for the embedded library's SQL front end.
//
// An input is a script: each line is one statement, run in order with taos_query on one
// connection of a server reset to its initial state, so that every input behaves the same
// whatever ran before it. Every result is read to the end the way a host reads it (fields,
// rows, lengths, printed row text), and when the script created topics a consumer drains them.
// The library must never crash, hang or trip a sanitizer, and must keep its own promises about
// results; a broken promise aborts with the statement that caused it.
#include "fuzz_sql.h"

#include "taos.h"
#include "taos_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bounds that keep one input quick; the row text of even the widest row fits in memory.
constexpr int kMaxRowsPerResult = 100000;
constexpr int kMaxMessages = 1000;

bool g_expectSuccess = false;
std::vector<std::string> g_unexpectedFailures;

[[noreturn]] void brokenPromise(const char *what, const std::string &context)
{
    std::fprintf(stderr, "fuzz_sql: %s\n  while running: %s\n", what, context.c_str());
    std::fflush(stderr);
    std::abort();
}

// The types stored as a length and bytes; VARBINARY prints as "\x" and two hex digits a byte.
bool isText(int8_t type)
{
    return type == TSDB_DATA_TYPE_VARCHAR || type == TSDB_DATA_TYPE_NCHAR || type == TSDB_DATA_TYPE_VARBINARY
           || type == TSDB_DATA_TYPE_GEOMETRY || type == TSDB_DATA_TYPE_JSON;
}

// Reads every row of a statement result or consumed message and prints it. The fields are
// taken again for every row: a message's blocks each have their own.
void readRows(TAOS_RES *res, const std::string &context)
{
    std::vector<char> text;
    for (int rows = 0; rows < kMaxRowsPerResult; ++rows) {
        TAOS_ROW row = taos_fetch_row(res);
        if (!row)
            break;
        const int numFields = taos_field_count(res);
        if (numFields < 0)
            brokenPromise("negative field count", context);
        TAOS_FIELD *fields = taos_fetch_fields(res);
        if (numFields > 0 && !fields)
            brokenPromise("fields missing for a result with columns", context);
        if (numFields == 0)
            brokenPromise("a row in a result without columns", context);
        const int *lengths = taos_fetch_lengths(res);
        if (!lengths)
            brokenPromise("no lengths for a fetched row", context);

        // Exactly as much room as the row's values need: a longer write is a heap overflow
        // that the sanitizer reports.
        size_t need = 1;
        for (int i = 0; i < numFields; ++i) {
            if (!row[i]) {
                need += 5; // "NULL "
                continue;
            }
            if (lengths[i] < 0)
                brokenPromise("negative value length", context);
            if (isText(fields[i].type)) {
                uint16_t stored;
                std::memcpy(&stored, static_cast<const char *>(row[i]) - 2, sizeof stored);
                if (stored != lengths[i])
                    brokenPromise("text length prefix differs from taos_fetch_lengths", context);
                need += (fields[i].type == TSDB_DATA_TYPE_VARBINARY ? 2 + 2 * size_t(lengths[i]) : size_t(lengths[i])) + 1;
            } else {
                need += 48 + 1; // the longest number: a double or a 20-digit integer
            }
        }
        text.assign(need, '\0');
        const int written = taos_print_row(text.data(), row, fields, numFields);
        if (written < 0 || size_t(written) >= need)
            brokenPromise("taos_print_row returned a length outside the row's text", context);
        // Into half the room, the sized form writes the text's beginning and stops at the end.
        const uint32_t size = uint32_t(written / 2 + 1);
        std::vector<char> part(size);
        const int cut = taos_print_row_with_size(part.data(), size, row, fields, numFields);
        if (cut != int(size) - 1 || part[size - 1] != '\0' || std::memcmp(part.data(), text.data(), size - 1) != 0)
            brokenPromise("taos_print_row_with_size did not stop at the buffer's end", context);
    }
}

void runStatement(TAOS *conn, const std::string &sql)
{
    TAOS_RES *res = taos_query(conn, sql.c_str());
    if (!res)
        brokenPromise("taos_query returned no result", sql);
    const int code = taos_errno(res);
    const char *error = taos_errstr(res);
    if (!error)
        brokenPromise("taos_errstr returned null", sql);
    if (code != 0) {
        if (code > 0)
            brokenPromise("positive error code", sql);
        if (!*error)
            brokenPromise("failed statement without an error text", sql);
        if (g_expectSuccess)
            g_unexpectedFailures.push_back(sql + " -> " + error);
    } else {
        if (taos_affected_rows(res) < 0)
            brokenPromise("negative affected rows on success", sql);
        readRows(res, sql);
    }
    taos_free_result(res);
}

// Subscribes a consumer to every topic the script left behind and reads all their messages.
void drainTopics(TAOS *conn)
{
    TAOS_RES *res = taos_query(conn, "SHOW TOPICS");
    if (!res || taos_errno(res) != 0)
        brokenPromise("SHOW TOPICS failed", "SHOW TOPICS");
    std::vector<std::string> topics;
    while (TAOS_ROW row = taos_fetch_row(res)) {
        const int *lengths = taos_fetch_lengths(res);
        if (row[0] && lengths)
            topics.emplace_back(static_cast<const char *>(row[0]), size_t(lengths[0]));
    }
    taos_free_result(res);
    if (topics.empty())
        return;

    tmq_conf_t *conf = tmq_conf_new();
    tmq_conf_set(conf, "group.id", "fuzz");
    tmq_conf_set(conf, "auto.offset.reset", "earliest");
    char errstr[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, sizeof errstr);
    tmq_conf_destroy(conf);
    if (!tmq)
        brokenPromise("tmq_consumer_new failed", errstr);

    tmq_list_t *list = tmq_list_new();
    for (const std::string &topic : topics)
        tmq_list_append(list, topic.c_str());
    const int32_t code = tmq_subscribe(tmq, list);
    tmq_list_destroy(list);
    if (code != 0)
        brokenPromise("tmq_subscribe to the listed topics failed", tmq_err2str(code));

    for (int n = 0; n < kMaxMessages; ++n) {
        TAOS_RES *msg = tmq_consumer_poll(tmq, 0);
        if (!msg)
            break;
        if (!tmq_get_topic_name(msg))
            brokenPromise("message without a topic name", "tmq_consumer_poll");
        readRows(msg, std::string("message of topic ") + tmq_get_topic_name(msg));
        taos_free_result(msg);
    }
    tmq_consumer_close(tmq);
}

} // namespace

namespace fuzzsql {

void setExpectSuccess(bool on)
{
    g_expectSuccess = on;
}

std::vector<std::string> takeUnexpectedFailures()
{
    std::vector<std::string> failures;
    failures.swap(g_unexpectedFailures);
    return failures;
}

} // namespace fuzzsql

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    taosctl_reset();
    TAOS *conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    if (!conn)
        brokenPromise("root cannot connect to a reset server", taos_errstr(nullptr));

    const std::string script(reinterpret_cast<const char *>(data), size);
    size_t begin = 0;
    while (begin <= script.size()) {
        size_t end = script.find('\n', begin);
        if (end == std::string::npos)
            end = script.size();
        const std::string sql = script.substr(begin, end - begin);
        // The seed corpus may space its scripts with blank lines.
        if (!(g_expectSuccess && sql.empty()))
            runStatement(conn, sql);
        begin = end + 1;
    }

    drainTopics(conn);
    taos_close(conn);
    return 0;
}
