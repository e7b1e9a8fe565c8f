// taos_record: runs a corpus of cases against whichever client library it is linked with (the
// embedded one, or a real one with HALVERN_SYSTEM_TAOS=ON) and writes what came back as text.
//
//   taos_record [--host H] [--port P] [--user U] [--pass W] CORPUS [OUT]
//   taos_record --compare RECORDING --known TABLE --version V [options] CORPUS
//
// The first form writes the recording (OUT, or standard output): a header of '#' lines naming
// the server and client versions and the date, then one block per case. The body holds nothing
// of the run itself (no times, no handles, no generated names), so two runs on fresh servers of
// one version give the same text. The second form runs the corpus and compares each command's
// answer with the recording (see compare() below).
//
// Corpus: one command a line, '#' starts a comment line. "== name" starts a case. The commands
// are described at run() below. ${HOST}, ${PORT}, ${USER} and ${PASS} in an argument are
// replaced by the options; the echo of a command shows it as the corpus writes it.
#include <taos.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Options {
    std::string host = "localhost";
    std::string port = "6030";
    std::string user = "root";
    std::string pass = "taosdata";
};

Options g_options;

std::string hex(int code)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(code));
    return b;
}

std::string str(const char *s) { return s ? std::string(s) : std::string("(null)"); }

std::string expand(std::string s)
{
    const std::pair<const char *, const std::string *> vars[] = {
        {"${HOST}", &g_options.host}, {"${PORT}", &g_options.port},
        {"${USER}", &g_options.user}, {"${PASS}", &g_options.pass}};
    for (const auto &v : vars) {
        for (std::size_t at; (at = s.find(v.first)) != std::string::npos;)
            s.replace(at, std::strlen(v.first), *v.second);
    }
    return s;
}

// A code this list does not know is written as its number (3.3.6 has DECIMAL64, 21), so that a
// recording tells the types apart.
std::string typeName(int type)
{
    switch (type) {
    case TSDB_DATA_TYPE_NULL: return "NULL";
    case TSDB_DATA_TYPE_BOOL: return "BOOL";
    case TSDB_DATA_TYPE_TINYINT: return "TINYINT";
    case TSDB_DATA_TYPE_SMALLINT: return "SMALLINT";
    case TSDB_DATA_TYPE_INT: return "INT";
    case TSDB_DATA_TYPE_BIGINT: return "BIGINT";
    case TSDB_DATA_TYPE_FLOAT: return "FLOAT";
    case TSDB_DATA_TYPE_DOUBLE: return "DOUBLE";
    case TSDB_DATA_TYPE_VARCHAR: return "VARCHAR";
    case TSDB_DATA_TYPE_TIMESTAMP: return "TIMESTAMP";
    case TSDB_DATA_TYPE_NCHAR: return "NCHAR";
    case TSDB_DATA_TYPE_UTINYINT: return "TINYINT UNSIGNED";
    case TSDB_DATA_TYPE_USMALLINT: return "SMALLINT UNSIGNED";
    case TSDB_DATA_TYPE_UINT: return "INT UNSIGNED";
    case TSDB_DATA_TYPE_UBIGINT: return "BIGINT UNSIGNED";
    case TSDB_DATA_TYPE_JSON: return "JSON";
    case TSDB_DATA_TYPE_VARBINARY: return "VARBINARY";
    case TSDB_DATA_TYPE_DECIMAL: return "DECIMAL";
    case TSDB_DATA_TYPE_GEOMETRY: return "GEOMETRY";
    default: return std::to_string(type);
    }
}

// The functions not every client library exports (3.3.2.0 has no taos_print_row_with_size),
// looked up when first used so that the recorder loads on each.
using PrintWithSize = int (*)(char *, uint32_t, TAOS_ROW, TAOS_FIELD *, int);
PrintWithSize printWithSize()
{
    static const auto f = reinterpret_cast<PrintWithSize>(dlsym(RTLD_DEFAULT, "taos_print_row_with_size"));
    return f;
}

// The 3.3.6 line's block helpers, which 3.3.2.0 does not export.
using FetchFieldsE = TAOS_FIELD_E *(*)(TAOS_RES *);
using IsNullByColumn = int (*)(TAOS_RES *, int, bool[], int *);
FetchFieldsE fetchFieldsE()
{
    static const auto f = reinterpret_cast<FetchFieldsE>(dlsym(RTLD_DEFAULT, "taos_fetch_fields_e"));
    return f;
}
IsNullByColumn isNullByColumn()
{
    static const auto f = reinterpret_cast<IsNullByColumn>(dlsym(RTLD_DEFAULT, "taos_is_null_by_column"));
    return f;
}
// Whether the client answers as 3.3.2 (whose client has neither): the 3.3.6 helpers are then
// not called, so that the embedded library, which has them, answers as 3.3.2.0 does.
bool client332() { return str(taos_get_client_info()).rfind("3.3.2", 0) == 0; }

// Column col's value in row r of a block (taos_fetch_block's column pointers): a number, the
// bytes of a text (escaped where not printable), NULL as the block says it.
std::string blockValue(TAOS_RES *res, TAOS_ROW cols, int type, int col, int r)
{
    const bool text = type == TSDB_DATA_TYPE_VARCHAR || type == TSDB_DATA_TYPE_NCHAR || type == TSDB_DATA_TYPE_JSON ||
                      type == TSDB_DATA_TYPE_VARBINARY || type == TSDB_DATA_TYPE_GEOMETRY;
    const bool null = taos_is_null(res, r, col);
    const char *p = static_cast<const char *>(cols[col]);
    std::ostringstream s;
    if (text) {
        const int *offsets = taos_get_column_data_offset(res, col);
        if (!offsets) return "(no offsets)";
        if (offsets[r] < 0) return null ? "NULL" : "NULL(is_null says not)";
        uint16_t len = 0;
        std::memcpy(&len, p + offsets[r], 2);
        s << "'";
        for (uint16_t i = 0; i < len; ++i) {
            const unsigned char ch = static_cast<unsigned char>(p[offsets[r] + 2 + i]);
            if (ch >= 0x20 && ch < 0x7f && ch != '\\') s << ch;
            else {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", ch);
                s << b;
            }
        }
        s << "'" << (null ? "(is_null says NULL)" : "");
        return s.str();
    }
    if (null) return "NULL";
    auto at = [&](auto v) {
        std::memcpy(&v, p + sizeof v * static_cast<std::size_t>(r), sizeof v);
        return v;
    };
    switch (type) {
    case TSDB_DATA_TYPE_BOOL:
    case TSDB_DATA_TYPE_TINYINT: s << int(at(int8_t())); break;
    case TSDB_DATA_TYPE_UTINYINT: s << unsigned(at(uint8_t())); break;
    case TSDB_DATA_TYPE_SMALLINT: s << at(int16_t()); break;
    case TSDB_DATA_TYPE_USMALLINT: s << at(uint16_t()); break;
    case TSDB_DATA_TYPE_INT: s << at(int32_t()); break;
    case TSDB_DATA_TYPE_UINT: s << at(uint32_t()); break;
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_TIMESTAMP: s << at(int64_t()); break;
    case TSDB_DATA_TYPE_UBIGINT: s << at(uint64_t()); break;
    case TSDB_DATA_TYPE_FLOAT: {
        char b[32];
        std::snprintf(b, sizeof b, "%.9g", double(at(float())));
        s << b;
        break;
    }
    case TSDB_DATA_TYPE_DOUBLE: {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", at(double()));
        s << b;
        break;
    }
    default: s << "?";
    }
    return s.str();
}

// Words of a command line: blank-separated; 'quoted text' is one word (quotes removed); the
// word '' is the empty string.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string w;
        if (line[i] == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            w = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const std::size_t end = line.find(' ', i);
            w = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? line.size() : end;
        }
        out.push_back(w);
    }
    return out;
}

// The statement interface, driven by the corpus: a statement per name, values written as
// TYPE:VALUE words (a column of a batch as TYPE:V1|V2|...).
//
// TYPE is bool, tinyint, smallint, int, bigint, utinyint, usmallint, uint, ubigint, float,
// double, ts, varchar, nchar, varbinary, geometry or json; VALUE "null" is a NULL; a text value
// may hold \xHH for any byte (blanks, quotes, NULs) and varbinary and geometry are all \xHH.
struct BoundColumn {
    int type = 0;
    int width = 0;
    std::vector<char> data;
    std::vector<int32_t> lengths;
    std::vector<char> nulls;
};

struct TypeName {
    const char *name;
    int type;
    int size; // 0: a text
};
const TypeName kBindTypes[] = {
    {"bool", TSDB_DATA_TYPE_BOOL, 1}, {"tinyint", TSDB_DATA_TYPE_TINYINT, 1},
    {"smallint", TSDB_DATA_TYPE_SMALLINT, 2}, {"int", TSDB_DATA_TYPE_INT, 4},
    {"bigint", TSDB_DATA_TYPE_BIGINT, 8}, {"utinyint", TSDB_DATA_TYPE_UTINYINT, 1},
    {"usmallint", TSDB_DATA_TYPE_USMALLINT, 2}, {"uint", TSDB_DATA_TYPE_UINT, 4},
    {"ubigint", TSDB_DATA_TYPE_UBIGINT, 8}, {"float", TSDB_DATA_TYPE_FLOAT, 4},
    {"double", TSDB_DATA_TYPE_DOUBLE, 8}, {"ts", TSDB_DATA_TYPE_TIMESTAMP, 8},
    {"varchar", TSDB_DATA_TYPE_VARCHAR, 0}, {"nchar", TSDB_DATA_TYPE_NCHAR, 0},
    {"varbinary", TSDB_DATA_TYPE_VARBINARY, 0}, {"geometry", TSDB_DATA_TYPE_GEOMETRY, 0},
    {"json", TSDB_DATA_TYPE_JSON, 0}};

std::string unescapeBytes(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One column from "TYPE:V1|V2|..."; false for an unknown type.
bool boundColumn(const std::string &word, BoundColumn &col)
{
    const std::size_t colon = word.find(':');
    const std::string type = word.substr(0, colon);
    const TypeName *t = nullptr;
    for (const TypeName &k : kBindTypes)
        if (type == k.name) t = &k;
    if (!t || colon == std::string::npos) return false;
    col.type = t->type;
    std::vector<std::string> values;
    std::string rest = word.substr(colon + 1);
    for (std::size_t at = 0;;) {
        const std::size_t bar = rest.find('|', at);
        values.push_back(rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    std::vector<std::string> texts;
    for (const std::string &v : values) texts.push_back(v == "null" ? std::string() : unescapeBytes(v));
    col.width = t->size;
    if (!t->size)
        for (const std::string &x : texts) col.width = std::max<int>(col.width, static_cast<int>(x.size()) + 1);
    col.data.assign(static_cast<std::size_t>(col.width) * values.size(), '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool null = values[i] == "null";
        col.nulls.push_back(null ? 1 : 0);
        char *p = col.data.data() + static_cast<std::size_t>(col.width) * i;
        col.lengths.push_back(null ? 0 : t->size ? t->size : static_cast<int32_t>(texts[i].size()));
        if (null) continue;
        const std::string &v = values[i];
        switch (t->type) {
        case TSDB_DATA_TYPE_BOOL: { const int8_t x = v == "true" || v == "1"; std::memcpy(p, &x, 1); break; }
        case TSDB_DATA_TYPE_TINYINT: { const int8_t x = static_cast<int8_t>(std::stoll(v)); std::memcpy(p, &x, 1); break; }
        case TSDB_DATA_TYPE_SMALLINT: { const int16_t x = static_cast<int16_t>(std::stoll(v)); std::memcpy(p, &x, 2); break; }
        case TSDB_DATA_TYPE_INT: { const int32_t x = static_cast<int32_t>(std::stoll(v)); std::memcpy(p, &x, 4); break; }
        case TSDB_DATA_TYPE_BIGINT:
        case TSDB_DATA_TYPE_TIMESTAMP: { const int64_t x = std::stoll(v); std::memcpy(p, &x, 8); break; }
        case TSDB_DATA_TYPE_UTINYINT: { const uint8_t x = static_cast<uint8_t>(std::stoull(v)); std::memcpy(p, &x, 1); break; }
        case TSDB_DATA_TYPE_USMALLINT: { const uint16_t x = static_cast<uint16_t>(std::stoull(v)); std::memcpy(p, &x, 2); break; }
        case TSDB_DATA_TYPE_UINT: { const uint32_t x = static_cast<uint32_t>(std::stoull(v)); std::memcpy(p, &x, 4); break; }
        case TSDB_DATA_TYPE_UBIGINT: { const uint64_t x = std::stoull(v); std::memcpy(p, &x, 8); break; }
        case TSDB_DATA_TYPE_FLOAT: { const float x = std::stof(v); std::memcpy(p, &x, 4); break; }
        case TSDB_DATA_TYPE_DOUBLE: { const double x = std::stod(v); std::memcpy(p, &x, 8); break; }
        default: std::memcpy(p, texts[i].data(), texts[i].size()); break;
        }
    }
    return true;
}

// The binds of words[from..]: one TAOS_MULTI_BIND per word, viewing cols.
bool boundColumns(const std::vector<std::string> &w, std::size_t from, std::vector<BoundColumn> &cols,
                  std::vector<TAOS_MULTI_BIND> &binds)
{
    cols.clear();
    binds.clear();
    for (std::size_t i = from; i < w.size(); ++i) {
        cols.emplace_back();
        if (!boundColumn(w[i], cols.back())) return false;
    }
    for (BoundColumn &c : cols) {
        TAOS_MULTI_BIND b{};
        b.buffer_type = c.type;
        b.buffer = c.data.data();
        b.buffer_length = static_cast<uintptr_t>(c.width);
        b.length = c.lengths.data();
        b.is_null = c.nulls.data();
        b.num = static_cast<int>(c.nulls.size());
        binds.push_back(b);
    }
    return true;
}

class Recorder {
public:
    explicit Recorder(std::ostream &out) : out_(out) {}
    ~Recorder() { closeAll(); }

    void run(const std::string &line);
    void closeAll();

private:
    std::ostream &out_;
    std::map<std::string, TAOS *> conns_;
    TAOS *current_ = nullptr;
    std::map<std::string, tmq_conf_t *> confs_;
    std::map<std::string, tmq_t *> consumers_;
    std::map<std::string, TAOS_RES *> kept_; // messages kept by "poll ... keep" for commit
    std::map<std::string, TAOS_STMT *> stmts_;

    TAOS *conn(const std::string &name)
    {
        auto it = conns_.find(name);
        return it == conns_.end() ? nullptr : it->second;
    }
    tmq_t *consumer(const std::string &name)
    {
        auto it = consumers_.find(name);
        return it == consumers_.end() ? nullptr : it->second;
    }
    void lastError(const char *what)
    {
        out_ << "  " << what << " " << hex(taos_errno(nullptr)) << " " << str(taos_errstr(nullptr)) << "\n";
    }
    void statement(const std::string &sql, int columns, bool sorted = false);
    void rows(TAOS_RES *res, int columns, bool message, bool sorted = false);
    void message(TAOS_RES *msg);
    void drain(tmq_t *tmq, int rows, int timeout);
    int vgroupAt(tmq_t *tmq, const std::string &topic, const std::string &ref);
    void child(const std::function<void()> &body);
    void misuse(const std::string &what, const std::string &which);
    bool statementCall(const std::string &cmd, const std::string &rest, const std::vector<std::string> &w);
    bool blockCall(const std::string &cmd, const std::string &rest, const std::vector<std::string> &w);
    void blocks(TAOS_RES *res, bool message, bool values);
    // A statement call's code, and on failure what taos_stmt_errstr says.
    void stmtCode(TAOS_STMT *s, int code)
    {
        out_ << "  " << hex(code);
        if (code != 0) out_ << " " << str(taos_stmt_errstr(s));
        out_ << "\n";
    }
};

// The statement commands:
//   stmt S                        taos_stmt_init on the current connection
//   prepare S STATEMENT / tbname S NAME / tags S VALUE... / tbnametags S NAME VALUE...
//   bind S VALUE...               taos_stmt_bind_param, a TYPE:VALUE word per marker
//   bindbatch S COLUMN...         taos_stmt_bind_param_batch, a TYPE:V1|V2|... word per marker
//   bindcol S IDX COLUMN          taos_stmt_bind_single_param_batch
//   addbatch S / execute S (then the affected rows, in all and of this execute)
//   result S                      the rows of taos_stmt_use_result
//   isinsert S / numparams S / getparam S IDX / closestmt S
//   stmtopts S SINGLE_STB BIND_ONCE  taos_stmt_init_with_options (each 0 or 1)
//   tagfields S / colfields S     taos_stmt_get_tag_fields / _col_fields
bool Recorder::statementCall(const std::string &cmd, const std::string &rest, const std::vector<std::string> &w)
{
    static const std::set<std::string> commands = {"stmt", "prepare", "tbname", "tags", "tbnametags", "bind",
                                                   "bindbatch", "bindcol", "addbatch", "execute", "result",
                                                   "isinsert", "numparams", "getparam", "closestmt",
                                                   "stmtopts", "tagfields", "colfields"};
    if (!commands.count(cmd)) return false;
    const std::string name = w.empty() ? std::string() : w[0];
    if (cmd == "stmt" || cmd == "stmtopts") {
        // stmtopts S SINGLE_STB BIND_ONCE: taos_stmt_init_with_options
        TAOS_STMT_OPTIONS options = {0, w.size() > 1 && w[1] == "1", w.size() > 2 && w[2] == "1"};
        TAOS_STMT *s = cmd == "stmt" ? taos_stmt_init(current_) : taos_stmt_init_with_options(current_, &options);
        if (!s) {
            lastError("null");
            return true;
        }
        if (stmts_.count(name)) taos_stmt_close(stmts_[name]);
        stmts_[name] = s;
        out_ << "  stmt\n";
        return true;
    }
    auto found = stmts_.find(name);
    if (found == stmts_.end()) {
        out_ << "  no statement " << name << "\n";
        return true;
    }
    TAOS_STMT *s = found->second;
    std::vector<BoundColumn> cols;
    std::vector<TAOS_MULTI_BIND> binds;
    auto columnsFrom = [&](std::size_t from) {
        if (boundColumns(w, from, cols, binds)) return true;
        out_ << "  bad values\n";
        return false;
    };
    if (cmd == "prepare") {
        const std::size_t sp = rest.find(' ');
        const std::string sql = expand(sp == std::string::npos ? std::string() : rest.substr(sp + 1));
        stmtCode(s, taos_stmt_prepare(s, sql.c_str(), 0));
    } else if (cmd == "tbname") {
        stmtCode(s, taos_stmt_set_tbname(s, w.size() > 1 ? w[1].c_str() : ""));
    } else if (cmd == "tags") {
        if (columnsFrom(1)) stmtCode(s, taos_stmt_set_tags(s, binds.data()));
    } else if (cmd == "tbnametags") {
        if (columnsFrom(2)) stmtCode(s, taos_stmt_set_tbname_tags(s, w[1].c_str(), binds.data()));
    } else if (cmd == "bind") {
        if (columnsFrom(1)) stmtCode(s, taos_stmt_bind_param(s, binds.data()));
    } else if (cmd == "bindbatch") {
        if (columnsFrom(1)) stmtCode(s, taos_stmt_bind_param_batch(s, binds.data()));
    } else if (cmd == "bindcol") {
        if (columnsFrom(2)) stmtCode(s, taos_stmt_bind_single_param_batch(s, binds.data(), std::atoi(w[1].c_str())));
    } else if (cmd == "addbatch") {
        stmtCode(s, taos_stmt_add_batch(s));
    } else if (cmd == "execute") {
        stmtCode(s, taos_stmt_execute(s));
        out_ << "  affected " << taos_stmt_affected_rows(s) << " once " << taos_stmt_affected_rows_once(s) << "\n";
    } else if (cmd == "result") {
        TAOS_RES *res = taos_stmt_use_result(s);
        if (!res) out_ << "  null\n";
        else rows(res, 0, false);
    } else if (cmd == "isinsert") {
        int insert = -1;
        const int code = taos_stmt_is_insert(s, &insert);
        out_ << "  " << hex(code) << " " << insert << "\n";
    } else if (cmd == "numparams") {
        int n = -1;
        const int code = taos_stmt_num_params(s, &n);
        stmtCode(s, code);
        if (code == 0) out_ << "  params " << n << "\n";
    } else if (cmd == "getparam") {
        int type = -1, bytes = -1;
        const int code = taos_stmt_get_param(s, std::atoi(w.size() > 1 ? w[1].c_str() : "0"), &type, &bytes);
        stmtCode(s, code);
        if (code == 0) out_ << "  type " << typeName(type) << " bytes " << bytes << "\n";
    } else if (cmd == "tagfields" || cmd == "colfields") {
        int n = -1;
        TAOS_FIELD_E *fields = nullptr;
        const int code = cmd == "tagfields" ? taos_stmt_get_tag_fields(s, &n, &fields) : taos_stmt_get_col_fields(s, &n, &fields);
        stmtCode(s, code);
        if (code == 0) {
            out_ << "  fields " << n;
            for (int i = 0; i < n && fields; ++i)
                out_ << (i ? ", " : ": ") << fields[i].name << " " << typeName(fields[i].type) << " " << fields[i].bytes
                     << " p" << int(fields[i].precision);
            out_ << "\n";
        }
        taos_stmt_reclaim_fields(s, fields);
    } else if (cmd == "closestmt") {
        out_ << "  " << hex(taos_stmt_close(s)) << "\n";
        stmts_.erase(found);
    }
    return true;
}

// A statement: its code and text; on success the fields (name, type, bytes), the precision,
// the affected rows and every row's text. columns > 0 prints only the first columns of each row
// (for SHOW forms whose later columns hold creation times).
void Recorder::statement(const std::string &sql, int columns, bool sorted)
{
    TAOS_RES *res = taos_query(current_, sql.c_str());
    const int code = taos_errno(res);
    out_ << "  code " << hex(code) << " " << str(taos_errstr(res)) << "\n";
    if (code == 0) {
        out_ << "  affected " << taos_affected_rows(res) << "\n";
        rows(res, columns, false, sorted);
    }
    taos_free_result(res);
}

// sorted: the row lines are written in byte order, for a result whose order a server leaves open
// (a SHOW list, DISTINCT, PARTITION BY without ORDER BY: a real server gives its hash order).
void Recorder::rows(TAOS_RES *res, int columns, bool message, bool sorted)
{
    int count = 0;
    std::vector<std::string> rowLines;
    std::string lastTable = "\x01", lastFields;
    while (TAOS_ROW row = taos_fetch_row(res)) {
        TAOS_FIELD *fields = taos_fetch_fields(res);
        const int n = taos_field_count(res);
        std::ostringstream f;
        for (int i = 0; i < n; ++i)
            f << (i ? ", " : "") << fields[i].name << " " << typeName(fields[i].type) << " " << fields[i].bytes;
        if (message) {
            const std::string table = str(tmq_get_table_name(res));
            if (table != lastTable || f.str() != lastFields) {
                out_ << "    block table " << table << " precision " << taos_result_precision(res) << "\n";
                out_ << "    fields " << f.str() << "\n";
                lastTable = table;
                lastFields = f.str();
            }
        } else if (count == 0) {
            out_ << "  fields " << f.str() << "\n";
            out_ << "  precision " << taos_result_precision(res) << "\n";
        }
        const int shown = columns > 0 ? std::min(columns, n) : n;
        std::vector<char> buf(65536);
        const int len = taos_print_row(buf.data(), row, fields, shown);
        const int *lengths = taos_fetch_lengths(res);
        std::ostringstream l;
        for (int i = 0; i < shown && lengths; ++i) l << (i ? "," : "") << (row[i] ? lengths[i] : 0);
        std::ostringstream rowLine;
        rowLine << (message ? "    " : "  ") << "row " << buf.data() << " | " << len << " [" << l.str() << "]\n";
        if (sorted) rowLines.push_back(rowLine.str());
        else out_ << rowLine.str();
        ++count;
    }
    std::sort(rowLines.begin(), rowLines.end());
    for (const auto &r : rowLines) out_ << r;
    const int code = taos_errno(res);
    out_ << (message ? "    " : "  ") << "rows " << count;
    if (code != 0) out_ << " then " << hex(code) << " " << str(taos_errstr(res));
    out_ << "\n";
}

// A consumed message: what it says before its first row is fetched, then its rows by block.
void Recorder::message(TAOS_RES *msg)
{
    out_ << "  message topic " << str(tmq_get_topic_name(msg)) << " db " << str(tmq_get_db_name(msg))
         << " type " << int(tmq_get_res_type(msg)) << "\n";
    out_ << "    before fetch: table " << str(tmq_get_table_name(msg)) << " precision "
         << taos_result_precision(msg) << " fields " << taos_field_count(msg) << " errno "
         << hex(taos_errno(msg)) << "\n";
    rows(msg, 0, true);
}

// Polls until rows rows came (or 20 polls gave nothing), then prints the messages.
void Recorder::drain(tmq_t *tmq, int rows, int timeout)
{
    struct Got {
        int vg;
        std::string topic, text;
    };
    std::vector<Got> got;
    int have = 0, empty = 0;
    while (have < rows && empty < 20) {
        TAOS_RES *msg = tmq_consumer_poll(tmq, timeout);
        if (!msg) {
            ++empty;
            continue;
        }
        std::ostringstream s;
        Recorder r(s);
        r.message(msg);
        const int vg = tmq_get_vgroup_id(msg);
        const std::string text = s.str();
        for (std::size_t at = 0; (at = text.find("    row ", at)) != std::string::npos; at += 8) ++have;
        got.push_back({vg, str(tmq_get_topic_name(msg)), text});
        taos_free_result(msg);
    }
    // A vgroup's messages of one topic come in its log's order; which vgroup or topic is served
    // first is the server's choice, so they are written by vgroup, then topic.
    std::stable_sort(got.begin(), got.end(),
                     [](const Got &a, const Got &b) { return std::tie(a.vg, a.topic) < std::tie(b.vg, b.topic); });
    std::map<int, int> vgIndex;
    for (auto &g : got) vgIndex.emplace(g.vg, 0);
    int i = 0;
    for (auto &v : vgIndex) v.second = i++;
    for (auto &g : got) out_ << "  vgroup #" << vgIndex[g.vg] << "\n" << g.text;
    out_ << "  drained " << have << " rows in " << got.size() << " messages from " << vgIndex.size() << " vgroups\n";
}

// "#n" is the nth vgroup (by id) of the consumer's assignment of topic; anything else a number.
int Recorder::vgroupAt(tmq_t *tmq, const std::string &topic, const std::string &ref)
{
    if (ref.empty() || ref[0] != '#') return std::atoi(ref.c_str());
    tmq_topic_assignment *a = nullptr;
    int32_t n = 0;
    if (tmq_get_topic_assignment(tmq, topic.c_str(), &a, &n) != 0) return -1;
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) ids.push_back(a[i].vgId);
    tmq_free_assignment(a);
    std::sort(ids.begin(), ids.end());
    const std::size_t k = std::strtoul(ref.c_str() + 1, nullptr, 10);
    return k < ids.size() ? ids[k] : -1;
}

// Runs body in a child process: the real client library crashes on some misuse that the
// embedded one refuses. What the child wrote is copied; a crash or a hang is said so.
void Recorder::child(const std::function<void()> &body)
{
    out_.flush();
    int fds[2];
    if (pipe(fds) != 0) {
        out_ << "  child: no pipe\n";
        return;
    }
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore); // a crash here is expected; leave no core file behind
        alarm(10);
        std::ostringstream s;
        out_.rdbuf(s.rdbuf());
        body();
        const std::string text = s.str();
        ssize_t done = 0;
        while (done < static_cast<ssize_t>(text.size())) {
            const ssize_t w = write(fds[1], text.data() + done, text.size() - done);
            if (w <= 0) break;
            done += w;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out_ << text;
    if (WIFSIGNALED(status))
        out_ << "  child " << (WTERMSIG(status) == SIGALRM ? "hung" : "crashed") << "\n";
}

// Calls on released handles and null arguments, each in a child process.
void Recorder::misuse(const std::string &what, const std::string &which)
{
    if (what == "errno-of-freed-result") {
        TAOS_RES *res = taos_query(current_, "SHOW DATABASES");
        taos_free_result(res);
        child([&] { out_ << "  taos_errno " << hex(taos_errno(res)) << "\n"; });
    } else if (what == "fetch-of-freed-result") {
        TAOS_RES *res = taos_query(current_, "SHOW DATABASES");
        taos_free_result(res);
        child([&] { out_ << "  taos_fetch_row " << (taos_fetch_row(res) ? "row" : "null") << "\n"; });
    } else if (what == "query-on-closed-connection") {
        TAOS *c = taos_connect(expand("${HOST}").c_str(), g_options.user.c_str(), g_options.pass.c_str(), nullptr,
                               static_cast<uint16_t>(std::atoi(g_options.port.c_str())));
        taos_close(c);
        child([&] {
            TAOS_RES *r = taos_query(c, "SHOW DATABASES");
            out_ << "  taos_query " << hex(taos_errno(r)) << " " << str(taos_errstr(r)) << "\n";
        });
    } else if (what == "poll-of-closed-consumer") {
        tmq_conf_t *conf = tmq_conf_new();
        tmq_conf_set(conf, "group.id", "misuse");
        tmq_conf_set(conf, "td.connect.ip", g_options.host.c_str());
        tmq_conf_set(conf, "td.connect.port", g_options.port.c_str());
        tmq_t *t = tmq_consumer_new(conf, nullptr, 0);
        tmq_conf_destroy(conf);
        tmq_consumer_close(t);
        child([&] { out_ << "  tmq_consumer_poll " << (tmq_consumer_poll(t, 10) ? "message" : "null") << "\n"; });
    } else if (what == "null") {
        // One call with a null argument, alone, so that one crash hides no other answer.
        const std::map<std::string, std::function<void()>> calls = {
            {"taos_query", [&] {
                 TAOS_RES *r = taos_query(nullptr, "SHOW DATABASES");
                 out_ << "  " << hex(taos_errno(r)) << " " << str(taos_errstr(r)) << "\n";
             }},
            {"taos_query sql", [&] {
                 TAOS_RES *r = taos_query(current_, nullptr);
                 out_ << "  " << hex(taos_errno(r)) << " " << str(taos_errstr(r)) << "\n";
             }},
            {"taos_fetch_row", [&] { out_ << "  " << (taos_fetch_row(nullptr) ? "row" : "null") << "\n"; }},
            {"taos_field_count", [&] { out_ << "  " << taos_field_count(nullptr) << "\n"; }},
            {"taos_affected_rows", [&] { out_ << "  " << taos_affected_rows(nullptr) << "\n"; }},
            {"taos_select_db", [&] { out_ << "  " << hex(taos_select_db(current_, nullptr)) << "\n"; }},
            {"tmq_conf_set", [&] {
                 tmq_conf_t *conf = tmq_conf_new();
                 out_ << "  " << tmq_conf_set(conf, "group.id", nullptr) << "\n";
             }},
            {"tmq_list_append", [&] {
                 tmq_list_t *l = tmq_list_new();
                 out_ << "  " << hex(tmq_list_append(l, nullptr)) << "\n";
             }},
            {"tmq_subscribe", [&] { out_ << "  " << hex(tmq_subscribe(nullptr, nullptr)) << "\n"; }},
            {"tmq_unsubscribe", [&] { out_ << "  " << hex(tmq_unsubscribe(nullptr)) << "\n"; }},
            {"tmq_consumer_poll", [&] {
                 out_ << "  " << (tmq_consumer_poll(nullptr, 10) ? "message" : "null") << "\n";
                 lastError("last error");
             }},
            {"tmq_consumer_close", [&] { out_ << "  " << hex(tmq_consumer_close(nullptr)) << "\n"; }},
            {"tmq_commit_sync", [&] { out_ << "  " << hex(tmq_commit_sync(nullptr, nullptr)) << "\n"; }},
            {"tmq_get_topic_name", [&] { out_ << "  " << str(tmq_get_topic_name(nullptr)) << "\n"; }},
            {"tmq_get_vgroup_id", [&] { out_ << "  " << hex(tmq_get_vgroup_id(nullptr)) << "\n"; }},
            {"tmq_err2str", [&] { out_ << "  " << str(tmq_err2str(0)) << " / " << str(tmq_err2str(-1)) << "\n"; }},
        };
        auto call = calls.find(which);
        if (call == calls.end()) out_ << "  unknown call " << which << "\n";
        else child(call->second);
    } else {
        out_ << "  unknown misuse " << what << "\n";
    }
}

// The commands:
//   connect NAME USER PASS [DB]   a connection (DB '-' or absent: none); the first becomes current
//   on NAME                       the current connection
//   close NAME
//   sql STATEMENT                 run it on the current connection and print the result
//   cols N STATEMENT              the same, printing the first N columns of each row
//   sorted sql|cols ...           the same, its rows in byte order (a result of no defined order)
//   quiet STATEMENT               run it, print nothing (clean-up whose answer depends on the past)
//   selectdb DB                   taos_select_db
//   info                          server and client version strings
//   printsize N STATEMENT         the first row printed by taos_print_row_with_size into N bytes
//   conf NAME / set NAME KEY VALUE / consumer C CONF / destroyconf NAME
//   subscribe C TOPIC...          ('-' alone: an empty list)
//   unsubscribe C / subscription C / closeconsumer C
//   poll C TIMEOUT [keep]         one poll: the message, or null with the thread's last error;
//                                 keep: until a message came, kept for commit C
//   drain C ROWS [TIMEOUT]        polls until ROWS rows came
//   assignment C TOPIC / seek C TOPIC VG OFFSET / position C TOPIC VG / committed C TOPIC VG
//                                 (VG "#n": the nth of the consumer's vgroups of TOPIC, by id)
//   commit C                      tmq_commit_sync of everything polled
//   sleep MS                      a pause (for a server's background work, never for a result)
//   misuse WHAT [CALL]            a call on a released handle, or (misuse null CALL) with a null
//                                 argument, in a child process
//   stmt, prepare, bind, ...      the statement interface (see statementCall below)
void Recorder::run(const std::string &line)
{
    const std::size_t sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    std::vector<std::string> w = words(expand(rest));
    auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };

    if (cmd == "quiet") {
        taos_free_result(taos_query(current_, expand(rest).c_str()));
        return;
    }
    if (cmd == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        return;
    }
    out_ << "> " << line << "\n";
    const bool sorted = cmd == "sorted";
    const std::string form = sorted ? rest.substr(0, rest.find(' ')) : cmd;
    const std::string body = sorted ? rest.substr(std::min(rest.size(), form.size() + 1)) : rest;
    if (form == "sql") {
        statement(expand(body), 0, sorted);
    } else if (form == "cols") {
        const std::size_t s = body.find(' ');
        statement(expand(body.substr(s + 1)), std::atoi(body.c_str()), sorted);
    } else if (sorted) {
        out_ << "  unknown command " << line << "\n";
    } else if (cmd == "connect") {
        const std::string db = arg(3);
        TAOS *c = taos_connect(g_options.host.c_str(), arg(1).c_str(), arg(2).c_str(),
                               db.empty() || db == "-" ? nullptr : db.c_str(),
                               static_cast<uint16_t>(std::atoi(g_options.port.c_str())));
        if (!c) {
            lastError("null");
            return;
        }
        if (TAOS *old = conn(arg(0))) taos_close(old);
        conns_[arg(0)] = c;
        if (!current_) current_ = c;
        out_ << "  connected\n";
    } else if (cmd == "on") {
        current_ = conn(arg(0));
    } else if (cmd == "close") {
        TAOS *c = conn(arg(0));
        if (c == current_) current_ = nullptr;
        taos_close(c);
        conns_.erase(arg(0));
    } else if (cmd == "selectdb") {
        const int code = taos_select_db(current_, arg(0).c_str());
        out_ << "  " << hex(code) << "\n";
    } else if (cmd == "info") {
        // Its first line only: a real server's next lines name the date it was built.
        const std::string server = str(taos_get_server_info(current_));
        out_ << "  server " << server.substr(0, server.find('\n')) << "\n";
        out_ << "  client " << str(taos_get_client_info()) << "\n";
    } else if (cmd == "printsize") {
        const std::size_t s = rest.find(' ');
        const uint32_t size = static_cast<uint32_t>(std::atoi(rest.c_str()));
        PrintWithSize f = printWithSize();
        if (!f) {
            out_ << "  taos_print_row_with_size is not exported\n";
            return;
        }
        TAOS_RES *res = taos_query(current_, expand(rest.substr(s + 1)).c_str());
        if (TAOS_ROW row = taos_fetch_row(res)) {
            std::vector<char> buf(size + 16, '#');
            const int n = f(buf.data(), size, row, taos_fetch_fields(res), taos_field_count(res));
            out_ << "  " << n << " '" << std::string(buf.data(), std::strlen(buf.data())) << "'\n";
        } else {
            out_ << "  no row " << hex(taos_errno(res)) << " " << str(taos_errstr(res)) << "\n";
        }
        taos_free_result(res);
    } else if (cmd == "conf") {
        confs_[arg(0)] = tmq_conf_new();
    } else if (cmd == "set") {
        const int r = tmq_conf_set(confs_[arg(0)], arg(1).c_str(), arg(2).c_str());
        out_ << "  " << (r == TMQ_CONF_OK ? "OK" : r == TMQ_CONF_INVALID ? "INVALID" : r == TMQ_CONF_UNKNOWN ? "UNKNOWN" : "?")
             << "\n";
    } else if (cmd == "destroyconf") {
        tmq_conf_destroy(confs_[arg(0)]);
        confs_.erase(arg(0));
    } else if (cmd == "consumer") {
        char errstr[512] = "untouched";
        tmq_t *t = tmq_consumer_new(confs_[arg(1)], errstr, sizeof errstr);
        if (!t) {
            out_ << "  null '" << errstr << "'\n";
            return;
        }
        consumers_[arg(0)] = t;
        out_ << "  consumer '" << errstr << "'\n";
    } else if (cmd == "subscribe") {
        tmq_list_t *list = tmq_list_new();
        for (std::size_t i = 1; i < w.size(); ++i)
            if (w[i] != "-") {
                const int32_t a = tmq_list_append(list, w[i].c_str());
                if (a != 0) out_ << "  append " << w[i] << " " << hex(a) << "\n";
            }
        const int32_t code = tmq_subscribe(consumer(arg(0)), list);
        tmq_list_destroy(list);
        out_ << "  " << hex(code) << " " << str(tmq_err2str(code)) << "\n";
    } else if (cmd == "unsubscribe") {
        const int32_t code = tmq_unsubscribe(consumer(arg(0)));
        out_ << "  " << hex(code) << " " << str(tmq_err2str(code)) << "\n";
    } else if (cmd == "subscription") {
        tmq_list_t *list = nullptr;
        const int32_t code = tmq_subscription(consumer(arg(0)), &list);
        out_ << "  " << hex(code);
        if (code == 0 && list) {
            char **names = tmq_list_to_c_array(list);
            std::vector<std::string> sorted;
            for (int i = 0; i < tmq_list_get_size(list); ++i) sorted.push_back(names[i]);
            std::sort(sorted.begin(), sorted.end());
            for (auto &n : sorted) out_ << " " << n;
        }
        out_ << "\n";
        tmq_list_destroy(list);
    } else if (cmd == "closeconsumer") {
        for (auto &k : kept_) taos_free_result(k.second);
        kept_.clear();
        const int32_t code = tmq_consumer_close(consumer(arg(0)));
        consumers_.erase(arg(0));
        out_ << "  " << hex(code) << "\n";
    } else if (cmd == "poll") {
        // "keep": polls until a message comes (a real server may answer the first polls of a
        // new member with nothing) and keeps it for a commit.
        const bool keep = arg(2) == "keep";
        TAOS_RES *msg = nullptr;
        for (int tries = 0; !msg && tries < (keep ? 20 : 1); ++tries)
            msg = tmq_consumer_poll(consumer(arg(0)), std::atoi(arg(1).c_str()));
        if (!msg) {
            lastError("null");
            return;
        }
        message(msg);
        if (keep) {
            if (kept_.count(arg(0))) taos_free_result(kept_[arg(0)]);
            kept_[arg(0)] = msg;
        } else {
            taos_free_result(msg);
        }
    } else if (cmd == "drain") {
        drain(consumer(arg(0)), std::atoi(arg(1).c_str()), w.size() > 2 ? std::atoi(arg(2).c_str()) : 500);
    } else if (cmd == "assignment") {
        tmq_topic_assignment *a = nullptr;
        int32_t n = 0;
        const int32_t code = tmq_get_topic_assignment(consumer(arg(0)), arg(1).c_str(), &a, &n);
        out_ << "  " << hex(code) << " " << str(tmq_err2str(code)) << " vgroups " << n << "\n";
        std::vector<tmq_topic_assignment> v(a, a + (code == 0 && a ? n : 0));
        std::sort(v.begin(), v.end(), [](auto &x, auto &y) { return x.vgId < y.vgId; });
        for (std::size_t i = 0; i < v.size(); ++i)
            out_ << "  #" << i << " current " << v[i].currentOffset << " begin " << v[i].begin << " end " << v[i].end << "\n";
        tmq_free_assignment(a);
    } else if (cmd == "seek") {
        tmq_t *t = consumer(arg(0));
        const int32_t code = tmq_offset_seek(t, arg(1).c_str(), vgroupAt(t, arg(1), arg(2)), std::atoll(arg(3).c_str()));
        out_ << "  " << hex(code) << " " << str(tmq_err2str(code)) << "\n";
    } else if (cmd == "position" || cmd == "committed") {
        tmq_t *t = consumer(arg(0));
        const int vg = vgroupAt(t, arg(1), arg(2));
        const int64_t v = cmd == "position" ? tmq_position(t, arg(1).c_str(), vg) : tmq_committed(t, arg(1).c_str(), vg);
        out_ << "  " << (v < 0 ? hex(static_cast<int>(v)) : std::to_string(v)) << "\n";
    } else if (cmd == "commit") {
        auto k = kept_.find(arg(0));
        const int32_t code = tmq_commit_sync(consumer(arg(0)), k == kept_.end() ? nullptr : k->second);
        out_ << "  " << hex(code) << " " << str(tmq_err2str(code)) << "\n";
    } else if (cmd == "misuse") {
        misuse(arg(0), arg(1));
    } else if (statementCall(cmd, rest, w)) {
    } else if (blockCall(cmd, rest, w)) {
    } else {
        out_ << "  unknown command\n";
    }
}

// Every block of res by taos_fetch_block: its rows (values: each row's values), then what the
// fetch past the last block gives and leaves as the thread's last error.
void Recorder::blocks(TAOS_RES *res, bool message, bool values)
{
    const char *indent = message ? "    " : "  ";
    TAOS_ROW cols = nullptr;
    int count = 0;
    for (int n; (n = taos_fetch_block(res, &cols)) > 0; ++count) {
        const int fields = taos_field_count(res);
        TAOS_FIELD *f = taos_fetch_fields(res);
        // 3.3.2's taos_fetch_block leaves the thread's last error as it was: not printed there.
        out_ << indent << "block " << n << " rows";
        if (!client332()) out_ << ", errno " << hex(taos_errno(nullptr));
        if (message) out_ << ", table " << str(tmq_get_table_name(res));
        out_ << "\n";
        if (FetchFieldsE e = client332() ? nullptr : fetchFieldsE(); e && count == 0) {
            TAOS_FIELD_E *fe = e(res);
            out_ << indent << "fields_e";
            for (int i = 0; fe && i < fields; ++i)
                out_ << (i ? ", " : " ") << fe[i].name << " " << typeName(fe[i].type) << " " << fe[i].bytes << " "
                     << int(fe[i].precision) << " " << int(fe[i].scale);
            out_ << "\n";
        }
        if (!values) continue;
        for (int r = 0; r < n; ++r) {
            out_ << indent << "row";
            for (int i = 0; i < fields; ++i) out_ << " " << blockValue(res, cols, f[i].type, i, r);
            out_ << "\n";
        }
        if (IsNullByColumn by = client332() ? nullptr : isNullByColumn()) {
            out_ << indent << "is_null_by_column";
            for (int i = 0; i < fields; ++i) {
                std::vector<char> nulls(static_cast<std::size_t>(n) + 2, 0);
                int rows = n + 2;
                const int code = by(res, i, reinterpret_cast<bool *>(nulls.data()), &rows);
                out_ << " " << (code ? hex(code) : std::to_string(rows) + ":");
                for (int r = 0; !code && r < rows; ++r) out_ << (nulls[static_cast<std::size_t>(r)] ? '1' : '0');
            }
            out_ << "\n";
        }
    }
    out_ << indent << "blocks " << count;
    if (!client332()) out_ << ", then " << hex(taos_errno(nullptr)) << " " << str(taos_errstr(nullptr));
    out_ << ", fetch_row " << (taos_fetch_row(res) ? "row" : "null") << "\n";
}

// The commands of results by block, asynchronous calls and the calls beside them:
//   fill TABLE N                  N rows (ts 1700000000000 + i, then i) into TABLE, 1000 a statement
//   block STATEMENT               its blocks by taos_fetch_block, every value
//   blocksizes STATEMENT          the same, the number of rows of each block only
//   blockafter N STATEMENT        N rows by taos_fetch_row, then one taos_fetch_block (its rows)
//   rawblock STATEMENT            its blocks by taos_fetch_raw_block, in hexadecimal
//   async STATEMENT               taos_query_a, then taos_fetch_rows_a until no rows, each row
//   stopquery STATEMENT           a row, taos_stop_query, what the fetches give then
//   validate STATEMENT            taos_validate_sql
//   connectauth NAME USER AUTH    taos_connect_auth (a connection as connect makes)
//   connecthost NAME HOST PORT    taos_connect with that host text and port
//   loadtables LIST               taos_load_table_info (the rest of the line)
//   vgids DB TABLE...             taos_get_table_vgId of each: the tables grouped by vgroup
//   msgblocks C TIMEOUT           a message (polled until one comes) by blocks, its vgroup offset
//   commitoffset C TOPIC VG OFF   tmq_commit_offset_sync (VG as for seek)
//   vgoffsetquery STATEMENT       tmq_get_vgroup_offset of a query result
//   tablesvgids DB TABLE...       taos_get_tables_vgId: the tables grouped by vgroup, as vgids
//   currentdb LEN                 taos_get_current_db into a buffer of LEN bytes
//   resetdb                       taos_reset_current_db
//   datatypes                     taos_data_type of -1 to 22
bool Recorder::blockCall(const std::string &cmd, const std::string &rest, const std::vector<std::string> &w)
{
    static const std::set<std::string> commands = {"fill", "block", "blocksizes", "blockafter", "rawblock", "async",
                                                   "stopquery", "validate", "connectauth", "connecthost",
                                                   "loadtables", "vgids", "msgblocks", "commitoffset",
                                                   "vgoffsetquery", "tablesvgids", "currentdb", "resetdb",
                                                   "datatypes"};
    if (!commands.count(cmd)) return false;
    auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
    // The statement after the first n words of the line.
    auto sqlAfter = [&](int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = rest.find(' ', at) + 1;
        return expand(rest.substr(at));
    };
    auto query = [&](const std::string &sql) {
        TAOS_RES *res = taos_query(current_, sql.c_str());
        out_ << "  code " << hex(taos_errno(res)) << " " << str(taos_errstr(res)) << "\n";
        return res;
    };
    if (cmd == "fill") {
        const int n = std::atoi(arg(1).c_str());
        int failed = 0;
        for (int from = 1; from <= n; from += 1000) {
            std::string sql = "INSERT INTO " + arg(0) + " VALUES";
            for (int i = from; i < from + 1000 && i <= n; ++i)
                sql += " (" + std::to_string(1700000000000LL + i) + ", " + std::to_string(i) + ")";
            TAOS_RES *res = taos_query(current_, sql.c_str());
            if (taos_errno(res) != 0) ++failed;
            taos_free_result(res);
        }
        out_ << "  filled " << n << (failed ? " with failures" : "") << "\n";
    } else if (cmd == "block" || cmd == "blocksizes") {
        TAOS_RES *res = query(sqlAfter(0));
        out_ << "  update query " << taos_is_update_query(res) << "\n";
        blocks(res, false, cmd == "block");
        taos_free_result(res);
    } else if (cmd == "blockafter") {
        TAOS_RES *res = query(sqlAfter(1));
        int fetched = 0;
        for (int i = 0; i < std::atoi(arg(0).c_str()) && taos_fetch_row(res); ++i) ++fetched;
        // What the block's pointers point at is not read: after rows were fetched the real
        // client gives the current row's pointers here.
        TAOS_ROW cols = nullptr;
        const int n = taos_fetch_block(res, &cols);
        out_ << "  " << fetched << " rows, then a block of " << n;
        TAOS_ROW row = taos_fetch_row(res);
        out_ << ", then fetch_row " << (row ? "row" : "null") << "\n";
        taos_free_result(res);
    } else if (cmd == "rawblock") {
        TAOS_RES *res = query(sqlAfter(0));
        for (int blocks = 0; blocks < 100; ++blocks) {
            int n = -1;
            void *data = nullptr;
            const int code = taos_fetch_raw_block(res, &n, &data);
            out_ << "  raw code " << hex(code);
            if (code != 0) out_ << " " << str(taos_errstr(nullptr));
            out_ << ", " << n << " rows";
            if (code != 0 || n <= 0 || !data) {
                out_ << "\n";
                break;
            }
            int32_t len = 0;
            std::memcpy(&len, static_cast<const char *>(data) + 4, 4);
            out_ << ", " << len << " bytes\n   ";
            for (int32_t i = 0; i < len && i < 4096; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char *>(data)[i]);
                out_ << (i % 32 == 0 && i ? "\n    " : " ") << b;
            }
            out_ << "\n";
        }
        taos_free_result(res);
    } else if (cmd == "async") {
        struct Wait {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
            TAOS_RES *res = nullptr;
            int code = 0;
            static void cb(void *param, TAOS_RES *res, int code)
            {
                auto *w = static_cast<Wait *>(param);
                std::lock_guard<std::mutex> lock(w->mu);
                w->res = res;
                w->code = code;
                w->done = true;
                w->cv.notify_all();
            }
            bool wait()
            {
                std::unique_lock<std::mutex> lock(mu);
                const bool ok = cv.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
                done = false;
                return ok;
            }
        } wait;
        taos_query_a(current_, sqlAfter(0).c_str(), &Wait::cb, &wait);
        if (!wait.wait()) {
            out_ << "  no callback\n";
            return true;
        }
        TAOS_RES *res = wait.res;
        out_ << "  query code " << hex(wait.code) << " " << str(taos_errstr(res)) << "\n";
        for (int blocks = 0; blocks < 1000; ++blocks) {
            taos_fetch_rows_a(res, &Wait::cb, &wait);
            if (!wait.wait()) {
                out_ << "  no fetch callback\n";
                break;
            }
            out_ << "  fetched " << (wait.code < 0 ? hex(wait.code) : std::to_string(wait.code)) << "\n";
            if (wait.code <= 0) break;
            std::vector<char> buf(65536);
            for (int i = 0; i < wait.code; ++i) {
                TAOS_ROW row = taos_fetch_row(res);
                if (!row) {
                    out_ << "  row missing\n";
                    break;
                }
                if (wait.code <= 20) {
                    taos_print_row(buf.data(), row, taos_fetch_fields(res), taos_field_count(res));
                    out_ << "  row " << buf.data() << "\n";
                }
            }
        }
        taos_free_result(res);
    } else if (cmd == "stopquery") {
        TAOS_RES *res = query(sqlAfter(0));
        const bool first = taos_fetch_row(res) != nullptr;
        taos_stop_query(res);
        const bool next = taos_fetch_row(res) != nullptr;
        out_ << "  row " << (first ? "row" : "null") << ", stopped, row " << (next ? "row" : "null") << ", errno "
             << hex(taos_errno(res)) << "\n";
        taos_free_result(res);
    } else if (cmd == "validate") {
        out_ << "  " << hex(taos_validate_sql(current_, sqlAfter(0).c_str())) << "\n";
    } else if (cmd == "connectauth" || cmd == "connecthost") {
        const bool auth = cmd == "connectauth";
        TAOS *c = auth ? taos_connect_auth(g_options.host.c_str(), arg(1).c_str(), arg(2).c_str(), nullptr,
                                           static_cast<uint16_t>(std::atoi(g_options.port.c_str())))
                       : taos_connect(arg(1).c_str(), g_options.user.c_str(), g_options.pass.c_str(), nullptr,
                                      static_cast<uint16_t>(std::atoi(arg(2).c_str())));
        if (!c) {
            lastError("null");
            return true;
        }
        if (conns_.count(arg(0))) taos_close(conns_[arg(0)]);
        conns_[arg(0)] = c;
        out_ << "  connected\n";
    } else if (cmd == "loadtables") {
        out_ << "  " << hex(taos_load_table_info(current_, sqlAfter(0).c_str())) << "\n";
    } else if (cmd == "vgids") {
        std::vector<std::pair<int, std::string>> groups; // vgroup id, tables, in the order met
        for (std::size_t i = 1; i < w.size(); ++i) {
            int vg = -1;
            const int code = taos_get_table_vgId(current_, arg(0).c_str(), w[i].c_str(), &vg);
            if (code != 0) {
                out_ << "  " << w[i] << " " << hex(code) << "\n";
                continue;
            }
            auto g = std::find_if(groups.begin(), groups.end(), [vg](auto &x) { return x.first == vg; });
            if (g == groups.end()) groups.emplace_back(vg, w[i]);
            else g->second += " " + w[i];
        }
        out_ << "  vgroups";
        for (auto &g : groups) out_ << " [" << g.second << "]";
        out_ << "\n";
    } else if (cmd == "msgblocks") {
        TAOS_RES *msg = nullptr;
        for (int tries = 0; !msg && tries < 20; ++tries)
            msg = tmq_consumer_poll(consumer(arg(0)), std::atoi(arg(1).c_str()));
        if (!msg) {
            lastError("null");
            return true;
        }
        out_ << "  message topic " << str(tmq_get_topic_name(msg)) << " vgroup offset " << tmq_get_vgroup_offset(msg)
             << "\n";
        blocks(msg, true, true);
        taos_free_result(msg);
    } else if (cmd == "commitoffset") {
        tmq_t *t = consumer(arg(0));
        const int32_t code = tmq_commit_offset_sync(t, arg(1).c_str(), vgroupAt(t, arg(1), arg(2)),
                                                    std::atoll(arg(3).c_str()));
        out_ << "  " << hex(code) << " " << str(tmq_err2str(code)) << "\n";
    } else if (cmd == "tablesvgids") {
        std::vector<const char *> names;
        for (std::size_t i = 1; i < w.size(); ++i) names.push_back(w[i].c_str());
        std::vector<int> ids(names.size(), -1);
        const int code = taos_get_tables_vgId(current_, arg(0).c_str(), names.data(), static_cast<int>(names.size()),
                                              ids.data());
        out_ << "  " << hex(code);
        std::vector<std::pair<int, std::string>> groups;
        for (std::size_t i = 0; code == 0 && i < names.size(); ++i) {
            auto g = std::find_if(groups.begin(), groups.end(), [&](auto &x) { return x.first == ids[i]; });
            if (g == groups.end()) groups.emplace_back(ids[i], names[i]);
            else g->second += std::string(" ") + names[i];
        }
        for (auto &g : groups) out_ << " [" << g.second << "]";
        out_ << "\n";
    } else if (cmd == "currentdb") {
        const int len = std::atoi(arg(0).c_str());
        std::vector<char> buf(static_cast<std::size_t>(std::max(len, 0)) + 8, '#');
        int required = -1;
        const int code = taos_get_current_db(current_, len > 0 ? buf.data() : nullptr, len, &required);
        out_ << "  " << hex(code) << " '" << (len > 0 ? std::string(buf.data(), strnlen(buf.data(), buf.size())) : "")
             << "' required " << required << "\n";
    } else if (cmd == "resetdb") {
        taos_reset_current_db(current_);
        out_ << "  reset\n";
    } else if (cmd == "datatypes") {
        for (int t = -1; t <= 22; ++t) out_ << "  " << t << " " << str(taos_data_type(t)) << "\n";
    } else if (cmd == "vgoffsetquery") {
        TAOS_RES *res = query(sqlAfter(0));
        out_ << "  " << hex(static_cast<int>(tmq_get_vgroup_offset(res))) << "\n";
        taos_free_result(res);
    }
    return true;
}

void Recorder::closeAll()
{
    for (auto &st : stmts_) taos_stmt_close(st.second);
    stmts_.clear();
    for (auto &k : kept_) taos_free_result(k.second);
    kept_.clear();
    for (auto &c : consumers_) tmq_consumer_close(c.second);
    consumers_.clear();
    for (auto &c : confs_) tmq_conf_destroy(c.second);
    confs_.clear();
    for (auto &c : conns_) taos_close(c.second);
    conns_.clear();
    current_ = nullptr;
}

// A recording's answers: one entry per command, keyed "case: command" (a command given twice in
// one case gets " #2", ...), with the text it printed, in order.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries parseEntries(std::istream &in)
{
    Entries entries;
    std::string caseName;
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0) {
            caseName = line.substr(3);
        } else if (line.rfind("> ", 0) == 0) {
            std::string key = caseName + ": " + line.substr(2);
            if (const int n = ++seen[key]; n > 1) key += " #" + std::to_string(n);
            entries.emplace_back(key, std::string());
        } else if (!line.empty() && line[0] != '#' && !entries.empty()) {
            entries.back().second += line + "\n";
        }
    }
    return entries;
}

bool record(std::istream &corpus, std::ostream &out)
{
    Recorder r(out);
    for (std::string line; std::getline(corpus, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("== ", 0) == 0) {
            out << line << "\n";
            continue;
        }
        r.run(line);
        out.flush();
    }
    return true;
}

struct Known {
    std::map<std::string, std::string> reasons; // version -> why it differs there
};

// The table of known differences, from a Markdown file: every row "| entry | versions | reason |"
// after a header row whose first two cells are "entry" and "versions".
std::map<std::string, Known> parseKnown(std::istream &in)
{
    std::map<std::string, Known> known;
    bool inTable = false;
    auto cell = [](std::string s) {
        s.erase(0, s.find_first_not_of(" `"));
        s.erase(s.find_last_not_of(" `") + 1);
        return s;
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        std::vector<std::string> cells;
        std::size_t at = 1;
        for (std::size_t next; (next = line.find('|', at)) != std::string::npos; at = next + 1)
            cells.push_back(cell(line.substr(at, next - at)));
        if (cells.size() < 3) continue;
        if (cells[0] == "entry" && cells[1] == "versions") {
            inTable = true;
            continue;
        }
        if (!inTable || cells[0].find("---") != std::string::npos) continue;
        // An entry may stand in several rows, one for each version with its own reason.
        Known &k = known[cells[0]];
        std::istringstream v(cells[1]);
        for (std::string x; std::getline(v, x, ',');) k.reasons[cell(x)] = cells[2];
    }
    return known;
}

// A construct the embedded library does not run is refused with a text naming it: the one
// difference every refusal is allowed, whatever the real server answered.
bool isRefusal(const std::string &answer)
{
    return answer.find("0x8000FF02 ") != std::string::npos
        && answer.find(" is not supported by the embedded library") != std::string::npos;
}

// Compares the corpus's answers here with a recording. Every entry must answer as recorded,
// except refusals and the known differences listed for this version. A listed entry that
// answers as recorded fails too, so that the list stays true.
int compare(std::istream &corpus, const std::string &recordingPath, const std::string &knownPath,
            const std::string &version)
{
    std::ifstream rec(recordingPath), kn(knownPath);
    if (!rec || !kn) {
        std::cerr << "cannot read " << (rec ? knownPath : recordingPath) << "\n";
        return 2;
    }
    std::ostringstream actualText;
    record(corpus, actualText);
    std::istringstream actualIn(actualText.str());
    const Entries actual = parseEntries(actualIn), recorded = parseEntries(rec);
    const std::map<std::string, Known> known = parseKnown(kn);
    std::map<std::string, std::string> recordedByKey(recorded.begin(), recorded.end());
    int failures = 0, matched = 0, refused = 0, listed = 0;
    for (const auto &a : actual) {
        auto r = recordedByKey.find(a.first);
        auto k = known.find(a.first);
        const bool isKnown = k != known.end() && k->second.reasons.count(version);
        if (r == recordedByKey.end()) {
            std::cout << "FAIL " << a.first << ": not in the recording of " << version << " (record it again)\n";
            ++failures;
            continue;
        }
        if (r->second == a.second) {
            if (isKnown) {
                std::cout << "FAIL " << a.first << ": listed as a known difference of " << version
                          << " but answers as recorded (remove it from the list)\n";
                ++failures;
            } else {
                ++matched;
            }
        } else if (isRefusal(a.second)) {
            ++refused;
        } else if (isKnown) {
            std::cout << "known " << a.first << ": " << k->second.reasons.at(version) << "\n";
            ++listed;
        } else {
            std::cout << "FAIL " << a.first << ": differs from " << version << "\n--- recorded\n"
                      << r->second << "+++ here\n" << a.second;
            ++failures;
        }
        recordedByKey.erase(r);
    }
    for (const auto &r : recordedByKey) {
        std::cout << "FAIL " << r.first << ": recorded but no longer in the corpus\n";
        ++failures;
    }
    std::cout << version << ": " << matched << " answers as recorded, " << refused << " refusals, " << listed
              << " known differences, " << failures << " failures\n";
    return failures == 0 ? 0 : 1;
}

int usage()
{
    std::cerr << "usage: taos_record [--host H] [--port P] [--user U] [--pass W] CORPUS [OUT]\n"
                 "       taos_record --compare RECORDING --known TABLE --version V [options] CORPUS\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string compareWith, knownPath, version;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &to) {
            if (i + 1 >= argc) return false;
            to = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--host") ok = value(g_options.host);
        else if (a == "--port") ok = value(g_options.port);
        else if (a == "--user") ok = value(g_options.user);
        else if (a == "--pass") ok = value(g_options.pass);
        else if (a == "--compare") ok = value(compareWith);
        else if (a == "--known") ok = value(knownPath);
        else if (a == "--version") ok = value(version);
        else if (a == "--help" || a == "-h") return usage();
        else if (!a.empty() && a[0] == '-') ok = false;
        else positional.push_back(a);
        if (!ok) return usage();
    }
    if (positional.empty() || positional.size() > 2) return usage();
    std::ifstream corpus(positional[0]);
    if (!corpus) {
        std::cerr << "cannot read " << positional[0] << "\n";
        return 2;
    }
    if (!compareWith.empty()) {
        if (knownPath.empty() || version.empty()) return usage();
        return compare(corpus, compareWith, knownPath, version);
    }

    // The header: what answered, and when.
    std::ostringstream header;
    {
        TAOS *c = taos_connect(g_options.host.c_str(), g_options.user.c_str(), g_options.pass.c_str(), nullptr,
                               static_cast<uint16_t>(std::atoi(g_options.port.c_str())));
        header << "# taos_record recording\n";
        std::string server = str(c ? taos_get_server_info(c) : nullptr);
        std::replace(server.begin(), server.end(), '\n', ' ');
        header << "# server " << server << "\n";
        header << "# client " << str(taos_get_client_info()) << "\n";
        char date[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
        header << "# recorded " << date << "\n";
        taos_close(c);
    }
    std::ofstream file;
    if (positional.size() == 2) {
        file.open(positional[1]);
        if (!file) {
            std::cerr << "cannot write " << positional[1] << "\n";
            return 2;
        }
    }
    std::ostream &out = positional.size() == 2 ? static_cast<std::ostream &>(file) : std::cout;
    out << header.str();
    record(corpus, out);
    taos_cleanup();
    return 0;
}
