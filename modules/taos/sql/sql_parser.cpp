// Recursive-descent (but non-recursive in practice: the grammar has no nesting) parser.
#include "sql/sql_parser.h"

#include "sql/sql_lexer.h"

#include <charconv>
#include <limits>

namespace taosemb {

namespace {

class Parser {
public:
    explicit Parser(std::string_view sql) : sql_(sql), lex_(sql) { advance(); }

    Status run(Statement &out);

private:
    // --- token plumbing ---
    void advance() { cur_ = lex_.next(); }
    bool atEnd() const { return cur_.kind == Tok::End || cur_.kind == Tok::Semicolon; }
    bool kw(std::string_view k) const { return isKeyword(cur_, k); }
    bool accept(Tok k)
    {
        if (cur_.kind != k) return false;
        advance();
        return true;
    }
    bool acceptKw(std::string_view k)
    {
        if (!kw(k)) return false;
        advance();
        return true;
    }

    // Records the first error; later ones would only describe its consequences.
    bool error(int code, const std::string &what)
    {
        if (status_.ok()) status_ = fail(code, what);
        return false;
    }
    bool syntax(const std::string &expected)
    {
        if (cur_.kind == Tok::Error) {
            return error(err::SyntaxError, "syntax error: " + std::string(cur_.text) + " at position "
                                               + std::to_string(cur_.pos));
        }
        return error(err::SyntaxError, "syntax error: expected " + expected + " but found "
                                           + describeToken(cur_) + " at position " + std::to_string(cur_.pos));
    }
    bool expect(Tok k, const char *what) { return accept(k) || syntax(what); }
    bool expectKw(std::string_view k)
    {
        return acceptKw(k) || syntax(std::string(k));
    }

    // --- pieces ---
    bool ident(std::string &out, const char *what);
    bool name(Name &out, const char *what);
    bool ifNotExists(bool &flag);
    bool ifExists(bool &flag);
    bool columnDefs(std::vector<ColumnDef> &out, const char *what);
    bool typeOf(ColumnDef &def);
    bool nameList(std::vector<std::string> &out, const char *what);
    bool literal(Literal &out);
    bool literalList(std::vector<Literal> &out);
    bool durationMs(const Token &t, int64_t &ms);
    bool password(std::string &out);
    bool databaseOption(DatabaseOptions &out);
    bool optionInteger(const char *option, int64_t min, int64_t max, int64_t &v);
    bool optionMinutes(const char *option, int64_t min, int64_t max, int64_t &v);
    bool select(Select &out);

    // --- statements ---
    bool create(Statement &out);
    bool drop(Statement &out);
    bool show(Statement &out);
    bool insert(Statement &out);

    std::string_view sql_;
    Lexer lex_;
    Token cur_;
    Status status_;
};

bool Parser::ident(std::string &out, const char *what)
{
    if (cur_.kind != Tok::Ident) return syntax(what);
    if (cur_.text.empty() || cur_.text.size() > kMaxNameLength) {
        return error(err::SyntaxError, "invalid name " + describeToken(cur_) + " at position "
                                           + std::to_string(cur_.pos) + ": names are 1 to "
                                           + std::to_string(kMaxNameLength) + " bytes");
    }
    out.assign(cur_.text.data(), cur_.text.size());
    if (!cur_.quoted) {
        for (char &c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    advance();
    return true;
}

bool Parser::name(Name &out, const char *what)
{
    std::string first;
    if (!ident(first, what)) return false;
    if (accept(Tok::Dot)) {
        out.db = std::move(first);
        return ident(out.name, what);
    }
    out.db.clear();
    out.name = std::move(first);
    return true;
}

bool Parser::ifNotExists(bool &flag)
{
    flag = false;
    if (!acceptKw("IF")) return true;
    if (!expectKw("NOT") || !expectKw("EXISTS")) return false;
    flag = true;
    return true;
}

bool Parser::ifExists(bool &flag)
{
    flag = false;
    if (!acceptKw("IF")) return true;
    if (!expectKw("EXISTS")) return false;
    flag = true;
    return true;
}

bool Parser::typeOf(ColumnDef &def)
{
    const Token t = cur_;
    if (t.kind != Tok::Ident || t.quoted) return syntax("a column type");
    advance();
    bool textType = false;
    bool canBeUnsigned = false;
    if (isKeyword(t, "TIMESTAMP")) def.type = ColType::Timestamp;
    else if (isKeyword(t, "BOOL") || isKeyword(t, "BOOLEAN")) def.type = ColType::Bool;
    else if (isKeyword(t, "TINYINT")) def.type = ColType::TinyInt, canBeUnsigned = true;
    else if (isKeyword(t, "SMALLINT")) def.type = ColType::SmallInt, canBeUnsigned = true;
    else if (isKeyword(t, "INT") || isKeyword(t, "INTEGER")) def.type = ColType::Int, canBeUnsigned = true;
    else if (isKeyword(t, "BIGINT")) def.type = ColType::BigInt, canBeUnsigned = true;
    else if (isKeyword(t, "FLOAT")) def.type = ColType::Float;
    else if (isKeyword(t, "DOUBLE")) def.type = ColType::Double;
    else if (isKeyword(t, "BINARY") || isKeyword(t, "VARCHAR")) def.type = ColType::VarChar, textType = true;
    else if (isKeyword(t, "NCHAR")) def.type = ColType::NChar, textType = true;
    else {
        return error(err::SyntaxError, "unknown type " + describeToken(t) + " at position "
                                           + std::to_string(t.pos));
    }
    if (canBeUnsigned && acceptKw("UNSIGNED")) {
        switch (def.type) {
        case ColType::TinyInt: def.type = ColType::UTinyInt; break;
        case ColType::SmallInt: def.type = ColType::USmallInt; break;
        case ColType::Int: def.type = ColType::UInt; break;
        default: def.type = ColType::UBigInt; break;
        }
    }
    if (textType) {
        if (!expect(Tok::LParen, "'(' and a length")) return false;
        const Token n = cur_;
        if (n.kind != Tok::Integer) return syntax("a length");
        advance();
        const int32_t max = def.type == ColType::VarChar ? kMaxVarCharLength : kMaxNCharLength;
        int64_t len = 0;
        for (char c : n.text) {
            len = len * 10 + (c - '0');
            if (len > max) break;
        }
        if (len < 1 || len > max) {
            return error(err::InvalidSchema, "invalid length " + std::string(n.text) + " of "
                                                 + typeName(def.type) + " column '" + def.name
                                                 + "': must be 1 to " + std::to_string(max));
        }
        def.length = static_cast<int32_t>(len);
        if (!expect(Tok::RParen, "')'")) return false;
    }
    return true;
}

bool Parser::columnDefs(std::vector<ColumnDef> &out, const char *what)
{
    if (!expect(Tok::LParen, "'('")) return false;
    do {
        ColumnDef def;
        if (!ident(def.name, what) || !typeOf(def)) return false;
        out.push_back(std::move(def));
    } while (accept(Tok::Comma));
    return expect(Tok::RParen, "',' or ')'");
}

bool Parser::nameList(std::vector<std::string> &out, const char *what)
{
    if (!expect(Tok::LParen, "'('")) return false;
    do {
        std::string n;
        if (!ident(n, what)) return false;
        out.push_back(std::move(n));
    } while (accept(Tok::Comma));
    return expect(Tok::RParen, "',' or ')'");
}

bool Parser::durationMs(const Token &t, int64_t &ms)
{
    const char unit = t.text.back();
    int64_t factor = 1;
    switch (unit) {
    case 'a': factor = 1; break;
    case 's': factor = 1000; break;
    case 'm': factor = 60 * 1000; break;
    case 'h': factor = 3600 * 1000; break;
    case 'd': factor = 86400 * 1000; break;
    default: factor = 7 * int64_t(86400) * 1000; break; // 'w'
    }
    int64_t v = 0;
    for (std::size_t i = 0; i + 1 < t.text.size(); ++i) {
        if (__builtin_mul_overflow(v, int64_t(10), &v) || __builtin_add_overflow(v, int64_t(t.text[i] - '0'), &v))
            return error(err::InvalidValue, "duration " + describeToken(t) + " out of range");
    }
    if (__builtin_mul_overflow(v, factor, &ms))
        return error(err::InvalidValue, "duration " + describeToken(t) + " out of range");
    return true;
}

bool Parser::literal(Literal &out)
{
    out = Literal();
    out.pos = static_cast<uint32_t>(cur_.pos);
    bool negative = false;
    bool signed_ = false;
    if (cur_.kind == Tok::Minus || cur_.kind == Tok::Plus) {
        negative = cur_.kind == Tok::Minus;
        signed_ = true;
        advance();
        if (cur_.kind != Tok::Integer && cur_.kind != Tok::Decimal) return syntax("a number after the sign");
    }
    const Token t = cur_;
    switch (t.kind) {
    case Tok::Integer: {
        uint64_t v = 0;
        const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
        if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size())
            return error(err::InvalidValue, "integer " + describeToken(t) + " out of range at position "
                                                + std::to_string(t.pos));
        out.kind = Literal::Integer;
        out.magnitude = v;
        out.negative = negative;
        out.text = t.text;
        advance();
        return true;
    }
    case Tok::Decimal: {
        double d = 0;
        const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), d);
        if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size())
            return error(err::InvalidValue, "number " + describeToken(t) + " out of range at position "
                                                + std::to_string(t.pos));
        out.kind = Literal::Decimal;
        out.decimal = negative ? -d : d;
        out.text = t.text;
        advance();
        return true;
    }
    case Tok::String:
        if (signed_) return syntax("a number");
        out.kind = Literal::String;
        out.text = t.text;
        out.escaped = t.escaped;
        advance();
        return true;
    case Tok::Ident:
        if (isKeyword(t, "NULL")) {
            out.kind = Literal::Null;
            advance();
            return true;
        }
        if (isKeyword(t, "TRUE") || isKeyword(t, "FALSE")) {
            out.kind = Literal::Bool;
            out.boolean = isKeyword(t, "TRUE");
            advance();
            return true;
        }
        if (isKeyword(t, "NOW")) {
            out.kind = Literal::Now;
            out.offsetMs = 0;
            advance();
            if (accept(Tok::LParen) && !expect(Tok::RParen, "')' after NOW(")) return false;
            while (cur_.kind == Tok::Plus || cur_.kind == Tok::Minus) {
                const bool minus = cur_.kind == Tok::Minus;
                advance();
                if (cur_.kind != Tok::Duration) return syntax("a duration such as 10s");
                int64_t ms = 0;
                if (!durationMs(cur_, ms)) return false;
                advance();
                int64_t sum = 0;
                const bool overflow = minus ? __builtin_sub_overflow(out.offsetMs, ms, &sum)
                                            : __builtin_add_overflow(out.offsetMs, ms, &sum);
                if (overflow) return error(err::InvalidValue, "time offset out of range");
                out.offsetMs = sum;
            }
            return true;
        }
        return syntax("a value");
    default:
        return syntax("a value");
    }
}

bool Parser::literalList(std::vector<Literal> &out)
{
    if (!expect(Tok::LParen, "'('")) return false;
    do {
        Literal l;
        if (!literal(l)) return false;
        out.push_back(l);
    } while (accept(Tok::Comma));
    return expect(Tok::RParen, "',' or ')'");
}

bool Parser::password(std::string &out)
{
    if (!expectKw("PASS")) return false;
    if (cur_.kind != Tok::String) return syntax("a quoted password");
    out = unescapeString(cur_);
    if (out.empty() || out.size() > 128)
        return error(err::InvalidValue, "invalid password: it must be 1 to 128 bytes");
    advance();
    return true;
}

// An integer option value within [min, max]: "Invalid option <name>: <v> valid range: [min, max]"
// otherwise, as the real server words it.
bool Parser::optionInteger(const char *option, int64_t min, int64_t max, int64_t &v)
{
    const bool negative = accept(Tok::Minus);
    if (cur_.kind != Tok::Integer) return syntax("an integer value of option " + std::string(option));
    uint64_t magnitude = 0;
    const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size(), magnitude);
    const bool fits = r.ec == std::errc() && magnitude <= uint64_t(std::numeric_limits<int64_t>::max());
    v = fits ? (negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude)) : 0;
    if (!fits || v < min || v > max) {
        return error(err::InvalidValue, "Invalid option " + std::string(option) + ": " + (negative ? "-" : "")
                                            + std::string(cur_.text) + " valid range: [" + std::to_string(min)
                                            + ", " + std::to_string(max) + "]");
    }
    advance();
    return true;
}

// A duration option in minutes: a plain integer counts days, or a duration with the unit m, h or d.
bool Parser::optionMinutes(const char *option, int64_t min, int64_t max, int64_t &v)
{
    if (cur_.kind == Tok::Integer) {
        if (!optionInteger(option, (min + 1439) / 1440, max / 1440, v)) return false;
        v *= 1440;
        return true;
    }
    const char unit = cur_.kind == Tok::Duration ? cur_.text.back() : '\0';
    if (unit != 'm' && unit != 'h' && unit != 'd') return syntax("a duration in m, h or d for option " + std::string(option));
    uint64_t n = 0;
    const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size() - 1, n);
    const int64_t factor = unit == 'm' ? 1 : unit == 'h' ? 60 : 1440;
    const bool fits = r.ec == std::errc() && n <= uint64_t(max);
    v = fits ? static_cast<int64_t>(n) * factor : 0;
    if (!fits || v < min || v > max) {
        return error(err::InvalidValue, "Invalid option " + std::string(option) + ": " + std::string(cur_.text)
                                            + " valid range: [" + std::to_string(min) + "m, " + std::to_string(max)
                                            + "m]");
    }
    advance();
    return true;
}

// One option of CREATE DATABASE, as the real dialect has them. Options that mean nothing to an
// in-memory server are checked and ignored; a name the dialect does not have is a syntax error.
bool Parser::databaseOption(DatabaseOptions &out)
{
    struct IntOption {
        const char *name;
        int64_t min, max;
        int32_t DatabaseOptions::*field; // null: checked, not kept
    };
    static const IntOption ints[] = {
        {"VGROUPS", 1, 1024, &DatabaseOptions::vgroups},
        {"REPLICA", 1, 3, &DatabaseOptions::replica},
        {"BUFFER", 3, 16384, &DatabaseOptions::bufferMb},
        {"WAL_RETENTION_PERIOD", -1, std::numeric_limits<int32_t>::max(), &DatabaseOptions::walRetentionSeconds},
        {"PAGES", 64, std::numeric_limits<int32_t>::max(), nullptr},
        {"PAGESIZE", 1, 16384, nullptr},
        {"TSDB_PAGESIZE", 1, 16384, nullptr},
        {"CACHESIZE", 1, 65536, nullptr},
        {"COMP", 0, 2, nullptr},
        {"MAXROWS", 200, 10000, nullptr},
        {"MINROWS", 10, 1000, nullptr},
        {"KEEP_TIME_OFFSET", 0, 23, nullptr},
        {"STT_TRIGGER", 1, 16, nullptr},
        {"SINGLE_STABLE", 0, 1, nullptr},
        {"TABLE_PREFIX", -128, 127, nullptr},
        {"TABLE_SUFFIX", -128, 127, nullptr},
        {"WAL_LEVEL", 0, 2, nullptr},
        {"WAL_FSYNC_PERIOD", 0, 180000, nullptr},
        {"WAL_SEGMENT_SIZE", 0, std::numeric_limits<int32_t>::max(), nullptr},
        {"S3_CHUNKSIZE", 131072, 1048576, nullptr},
        {"S3_COMPACT", 0, 1, nullptr},
    };
    struct TextOption {
        const char *name;
        std::initializer_list<const char *> values; // empty: any text
    };
    static const TextOption texts[] = {
        {"PRECISION", {"ms", "us", "ns"}},
        {"CACHEMODEL", {"none", "last_row", "last_value", "both"}},
        {"STRICT", {"off", "on"}},
        {"ENCRYPT_ALGORITHM", {"none", "sm4"}},
        {"DNODES", {}},
    };
    const Token name = cur_;
    if (name.kind != Tok::Ident || name.quoted) return syntax("a database option");
    for (const IntOption &o : ints) {
        if (!isKeyword(name, o.name)) continue;
        advance();
        int64_t v = 0;
        if (!optionInteger(o.name, o.min, o.max, v)) return false;
        if (o.field) out.*(o.field) = static_cast<int32_t>(v);
        return true;
    }
    for (const TextOption &o : texts) {
        if (!isKeyword(name, o.name)) continue;
        advance();
        if (cur_.kind != Tok::String) return syntax("a quoted value of option " + std::string(o.name));
        const std::string v = unescapeString(cur_);
        const char *const *match = nullptr;
        for (const char *const &allowed : o.values) {
            if (v == allowed) match = &allowed;
        }
        if (o.values.size() && !match)
            return error(err::InvalidValue, "Invalid option " + std::string(o.name) + ": '" + v + "'");
        if (isKeyword(name, "PRECISION"))
            out.precision = v == "ms" ? Precision::Milli : v == "us" ? Precision::Micro : Precision::Nano;
        else if (isKeyword(name, "CACHEMODEL"))
            out.cacheModel = v;
        advance();
        return true;
    }
    int64_t minutes = 0;
    if (isKeyword(name, "DURATION")) {
        advance();
        if (!optionMinutes("DURATION", 60, 3650 * 1440, minutes)) return false;
        out.durationMinutes = static_cast<int32_t>(minutes);
        return true;
    }
    if (isKeyword(name, "KEEP")) {
        // One to three values; fewer repeat the last.
        advance();
        int n = 0;
        do {
            if (n == 3) return syntax("at most three KEEP values");
            if (!optionMinutes("KEEP", 1440, 365000 * 1440, minutes)) return false;
            for (int i = n++; i < 3; ++i) out.keepMinutes[i] = static_cast<int32_t>(minutes);
        } while (accept(Tok::Comma));
        return true;
    }
    if (isKeyword(name, "S3_KEEPLOCAL")) {
        advance();
        return optionMinutes("S3_KEEPLOCAL", 1440, 365000 * 1440, minutes);
    }
    if (isKeyword(name, "WAL_RETENTION_SIZE")) {
        advance();
        int64_t v = 0;
        if (!optionInteger("WAL_RETENTION_SIZE", -1, std::numeric_limits<int64_t>::max(), v)) return false;
        out.walRetentionSizeKb = v;
        return true;
    }
    return syntax("a database option");
}

bool Parser::select(Select &out)
{
    if (!expectKw("SELECT")) return false;
    if (accept(Tok::Star)) {
        out.star = true;
    } else {
        do {
            std::string c;
            if (!ident(c, "a column name or '*'")) return false;
            out.columns.push_back(std::move(c));
        } while (accept(Tok::Comma));
    }
    if (!expectKw("FROM")) return false;
    if (!name(out.from, "a table name")) return false;
    if (acceptKw("LIMIT")) {
        if (cur_.kind != Tok::Integer) return syntax("a row count after LIMIT");
        const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size(), out.limit);
        if (r.ec != std::errc()) return error(err::InvalidValue, "LIMIT " + describeToken(cur_) + " out of range");
        out.hasLimit = true;
        advance();
    }
    return true;
}

bool Parser::create(Statement &out)
{
    if (acceptKw("DATABASE")) {
        CreateDatabase s;
        if (!ifNotExists(s.ifNotExists) || !ident(s.name, "a database name")) return false;
        while (!atEnd()) {
            if (!databaseOption(s.options)) return false;
        }
        out = std::move(s);
        return true;
    }
    if (acceptKw("STABLE")) {
        CreateStable s;
        if (!ifNotExists(s.ifNotExists) || !name(s.name, "a super table name")) return false;
        if (!columnDefs(s.columns, "a column name")) return false;
        if (!expectKw("TAGS") || !columnDefs(s.tags, "a tag name")) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("TABLE")) {
        bool ine = false;
        Name n;
        if (!ifNotExists(ine) || !name(n, "a table name")) return false;
        if (acceptKw("USING")) {
            CreateChildTable s;
            s.name = std::move(n);
            s.ifNotExists = ine;
            if (!name(s.stable, "a super table name")) return false;
            if (cur_.kind == Tok::LParen && !nameList(s.tagNames, "a tag name")) return false;
            if (!expectKw("TAGS") || !literalList(s.tags)) return false;
            out = std::move(s);
            return true;
        }
        CreateTable s;
        s.name = std::move(n);
        s.ifNotExists = ine;
        if (!columnDefs(s.columns, "a column name")) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("TOPIC")) {
        CreateTopic s;
        if (!ifNotExists(s.ifNotExists) || !ident(s.name, "a topic name") || !expectKw("AS")) return false;
        const std::size_t from = cur_.pos;
        if (!select(s.select)) return false;
        std::size_t to = cur_.pos;
        while (to > from && (sql_[to - 1] == ' ' || sql_[to - 1] == '\t' || sql_[to - 1] == '\n' || sql_[to - 1] == '\r'))
            --to;
        s.selectText.assign(sql_.substr(from, to - from));
        out = std::move(s);
        return true;
    }
    if (acceptKw("USER")) {
        CreateUser s;
        if (!ident(s.name, "a user name") || !password(s.password)) return false;
        out = std::move(s);
        return true;
    }
    return syntax("DATABASE, STABLE, TABLE, TOPIC or USER after CREATE");
}

bool Parser::drop(Statement &out)
{
    if (acceptKw("DATABASE")) {
        DropDatabase s;
        if (!ifExists(s.ifExists) || !ident(s.name, "a database name")) return false;
        out = std::move(s);
        return true;
    }
    const bool stable = kw("STABLE");
    if (acceptKw("TABLE") || acceptKw("STABLE")) {
        DropTable s;
        s.stable = stable;
        if (!ifExists(s.ifExists) || !name(s.name, "a table name")) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("TOPIC")) {
        DropTopic s;
        if (!ifExists(s.ifExists) || !ident(s.name, "a topic name")) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("USER")) {
        DropUser s;
        if (!ident(s.name, "a user name")) return false;
        out = std::move(s);
        return true;
    }
    return syntax("DATABASE, TABLE, STABLE, TOPIC or USER after DROP");
}

bool Parser::show(Statement &out)
{
    if (acceptKw("DATABASES")) {
        out = ShowDatabases{};
        return true;
    }
    if (acceptKw("TOPICS")) {
        out = ShowTopics{};
        return true;
    }
    if (acceptKw("CREATE")) {
        ShowCreateDatabase s;
        if (!expectKw("DATABASE") || !ident(s.name, "a database name")) return false;
        out = std::move(s);
        return true;
    }
    ShowTables s;
    // SHOW [db.]TABLES / SHOW [db.]STABLES
    if (cur_.kind == Tok::Ident && !kw("TABLES") && !kw("STABLES")) {
        if (!ident(s.db, "a database name") || !expect(Tok::Dot, "'.'")) return false;
    }
    if (acceptKw("TABLES")) {
        out = std::move(s);
        return true;
    }
    if (acceptKw("STABLES")) {
        s.stables = true;
        out = std::move(s);
        return true;
    }
    return syntax("DATABASES, TOPICS, TABLES or STABLES after SHOW");
}

bool Parser::insert(Statement &out)
{
    if (!expectKw("INTO")) return false;
    Insert s;
    do {
        InsertTarget t;
        if (!name(t.table, "a table name")) return false;
        if (acceptKw("USING")) {
            t.autoCreate = true;
            if (!name(t.stable, "a super table name")) return false;
            if (cur_.kind == Tok::LParen && !nameList(t.tagNames, "a tag name")) return false;
            if (!expectKw("TAGS") || !literalList(t.tags)) return false;
        }
        if (cur_.kind == Tok::LParen && !nameList(t.columns, "a column name")) return false;
        if (!expectKw("VALUES")) return false;
        do {
            if (!literalList(t.values)) return false;
            t.rowEnds.push_back(static_cast<uint32_t>(t.values.size()));
            accept(Tok::Comma);
        } while (cur_.kind == Tok::LParen);
        s.targets.push_back(std::move(t));
    } while (cur_.kind == Tok::Ident);
    out = std::move(s);
    return true;
}

Status Parser::run(Statement &out)
{
    bool ok = false;
    if (acceptKw("CREATE")) {
        ok = create(out);
    } else if (acceptKw("DROP")) {
        ok = drop(out);
    } else if (acceptKw("USE")) {
        UseDatabase s;
        ok = ident(s.name, "a database name");
        if (ok) out = std::move(s);
    } else if (acceptKw("SHOW")) {
        ok = show(out);
    } else if (acceptKw("INSERT")) {
        ok = insert(out);
    } else if (kw("SELECT")) {
        Select s;
        ok = select(s);
        if (ok) out = std::move(s);
    } else if (acceptKw("ALTER")) {
        AlterUser s;
        ok = expectKw("USER") && ident(s.name, "a user name") && password(s.password);
        if (ok) out = std::move(s);
    } else if (cur_.kind == Tok::End) {
        return fail(err::SyntaxError, "syntax error: empty statement");
    } else if (cur_.kind == Tok::Ident && !cur_.quoted) {
        return fail(err::Unsupported, "unsupported statement " + describeToken(cur_));
    } else {
        syntax("a statement");
    }
    if (!ok) return status_;
    accept(Tok::Semicolon);
    if (cur_.kind != Tok::End) {
        syntax("end of statement");
        return status_;
    }
    return Status::success();
}

int daysInMonth(int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

Status parseStatement(std::string_view sql, Statement &out)
{
    Parser p(sql);
    return p.run(out);
}

bool parseDateTime(std::string_view s, int64_t &ms)
{
    // YYYY-MM-DD HH:MM:SS[.f{1,3}]
    auto digits = [&](std::size_t at, std::size_t n, int &v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec;
    if (s.size() < 19 || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d)
        || (s[10] != ' ' && s[10] != 'T') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi)
        || s[16] != ':' || !digits(17, 2, sec))
        return false;
    int frac = 0;
    if (s.size() > 19) {
        const std::size_t n = s.size() - 20;
        if (s[19] != '.' || n < 1 || n > 3 || !digits(20, n, frac)) return false;
        for (std::size_t i = n; i < 3; ++i) frac *= 10;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || sec > 59) return false;
    ms = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + int64_t(sec) * 1000 + frac;
    return true;
}

} // namespace taosemb
