// Recursive-descent parser. Only conditions nest (parentheses and NOT), and their depth is
// bounded, so no input can exhaust the stack.
#include "sql/sql_parser.h"

#include "sql/sql_lexer.h"

#include "base/version.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace taosemb {

namespace {

class Parser {
public:
    explicit Parser(std::string_view sql, bool params = false) : sql_(sql), lex_(sql), params_(params) { advance(); }

    Status run(Statement &out);
    int params() const { return params_ ? static_cast<int>(paramCount_) : 0; }

private:
    // --- token plumbing ---
    void advance()
    {
        end_ = lex_.offset();
        cur_ = lex_.next();
    }
    bool atEnd() const { return cur_.kind == Tok::End || cur_.kind == Tok::Semicolon; }
    // What a name qualified by its table is refused as: the join it is most often part of,
    // when the statement has one further on.
    const char *qualifiedName() const
    {
        Lexer ahead(sql_.substr(cur_.pos));
        for (Token t = ahead.next(); t.kind != Tok::End && t.kind != Tok::Semicolon && t.kind != Tok::Error;
             t = ahead.next())
            if (isKeyword(t, "JOIN")) return "a join";
        return "a column name qualified by its table";
    }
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

    // Records the first error; later ones would only describe its consequences. Within an
    // INSERT every error takes the INSERT form, near the current token, with what as its reason.
    bool error(int code, const std::string &what)
    {
        if (!status_.ok()) return false;
        status_ = insert_ ? insertSyntaxError(sql_, cur_.pos, what) : fail(code, what);
        return false;
    }
    // A token that does not fit the grammar: `syntax error near "<from it to the end>"`, or
    // "Incomplete SQL statement" when the statement ended early; within an INSERT, its form with
    // the reason (what was expected, or what is wrong with the token).
    bool syntaxAt(const Token &t, const std::string &expected)
    {
        if (!status_.ok()) return false;
        // The INSERT test comes first on purpose: an INSERT that ends too early gets the INSERT
        // form with its reason, not the plain incomplete-statement error. Outside an INSERT the
        // expected text is not shown at all, only the place.
        if (insert_)
            status_ = insertSyntaxError(sql_, t.pos, t.kind == Tok::Error ? std::string(t.text) : "expected " + expected);
        else if (t.kind == Tok::End)
            status_ = fail(err::IncompleteSql);
        else if (t.kind == Tok::Error)
            status_ = unrecognized(t);
        else
            status_ = syntaxErrorNear(sql_, t.pos);
        return false;
    }
    // A token the real lexer does not know: `unrecognized token: "<from it on>"`; a name with a
    // byte beyond ASCII in it is a syntax error near the whole name.
    Status unrecognized(const Token &t) const
    {
        if (static_cast<unsigned char>(sql_[t.pos]) >= 0x80) {
            // Walks back over letters, digits, underscores and bytes beyond ASCII, so the message
            // begins at the start of the name. For `abé` the lexer stops at the third character,
            // and start moves back two bytes to the `a`.
            std::size_t start = t.pos;
            auto nameByte = [](char c) {
                const unsigned char u = static_cast<unsigned char>(c);
                return u >= 0x80 || u == '_' || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
            };
            while (start > 0 && nameByte(sql_[start - 1])) --start;
            return syntaxErrorNear(sql_, start);
        }
        Status st = syntaxErrorNear(sql_, t.pos);
        // Swaps the prefix of the finished message and keeps its code and quoted remainder. It
        // relies on syntaxErrorNear() beginning its message with exactly "syntax error near "; if
        // that wording changes, this length has to change with it.
        st.message.replace(0, std::string_view("syntax error near ").size(), "unrecognized token: ");
        return st;
    }
    bool syntax(const std::string &expected) { return syntaxAt(cur_, expected); }
    // An INSERT error near byte pos with the real parser's own words for its reason.
    bool insertError(std::size_t pos, const std::string &reason)
    {
        if (status_.ok()) status_ = insertSyntaxError(sql_, pos, reason);
        return false;
    }
    bool failWith(Status st)
    {
        // Keeps the first status like error() does, but takes it ready made, so the INSERT form is
        // not applied to it even while insert_ is set.
        if (status_.ok()) status_ = std::move(st);
        return false;
    }
    // A construct of the real dialect that this library does not run (also within an INSERT).
    bool unsupported(const std::string &construct)
    {
        // Goes past the INSERT form deliberately: a construct that is valid but not run here must
        // be told apart from a mistake in the statement, by its own code.
        if (status_.ok()) status_ = fail(err::Unsupported, construct + " is not supported by the embedded library");
        return false;
    }
    // The error is recorded at the current token, which is the one that did not match, since
    // accept() consumes nothing when it fails.
    bool expect(Tok k, const char *what) { return accept(k) || syntax(what); }
    bool expectKw(std::string_view k)
    {
        return acceptKw(k) || syntax(std::string(k));
    }

    // --- pieces ---
    bool ident(std::string &out, const char *what);
    bool dbName(std::string &out);
    bool name(Name &out, const char *what);
    bool ifNotExists(bool &flag);
    bool ifExists(bool &flag);
    bool columnDefs(std::vector<ColumnDef> &out, bool tags);
    bool columnOption();
    bool tableOptions();
    bool typeOf(ColumnDef &def);
    bool nameList(std::vector<std::string> &out, const char *what);
    bool literal(Literal &out);
    // closePos, when given, receives the byte offset of the closing parenthesis. New values are
    // appended to out, which is not cleared first; INSERT depends on that to gather several rows
    // in one vector.
    bool literalList(std::vector<Literal> &out, uint32_t *closePos = nullptr);
    bool startsLiteral() const;
    bool insertColumns(std::vector<std::string> &out);
    bool insertValueTokenError();
    bool duration(const Token &t, int64_t &count, uint8_t &scale);
    bool password(std::string &out);
    bool databaseOption(DatabaseOptions &out);
    bool keepAndDuration(const DatabaseOptions &o);
    bool optionInteger(const char *option, int64_t min, int64_t max, int64_t &v);
    bool optionMinutes(const char *option, const char *label, int64_t min, int64_t max, int64_t &v);
    bool select(Select &out);
    bool selectItem(SelectItem &out);
    bool selectTail(Select &out);
    bool limit(uint64_t &out, const char *what);
    // True means no such clause stands here and parsing goes on; false means one was found and its
    // refusal recorded.
    bool refuseClause();

    // --- conditions ---
    bool condition(Expr &out);
    // The operand is passed as a member pointer so that OR and AND share one loop and differ only
    // in keyword, node kind and the next tighter level.
    bool chain(Expr &out, std::string_view keyword, Expr::Kind kind, bool (Parser::*operand)(Expr &));
    bool orExpr(Expr &out);
    bool andExpr(Expr &out);
    bool notExpr(Expr &out);
    bool predicate(Expr &out);
    bool operand(Expr &out, const char *what);
    bool compareOp(CompareOp &op) const;

    // --- statements ---
    bool create(Statement &out);
    bool drop(Statement &out);
    bool show(Statement &out);
    bool insert(Statement &out);
    bool refusedStatement();

    std::string_view sql_;
    Lexer lex_;
    Token cur_;
    std::size_t end_ = 0; // end offset of the last token consumed
    int depth_ = 0;       // open parentheses and NOTs of the condition being read
    Status status_;
    bool insert_ = false; // parsing an INSERT: errors take its form
    bool params_ = false; // a prepared statement: '?' is a parameter marker
    uint32_t paramCount_ = 0;
};

// Changes ASCII letters only and does not depend on the locale; other bytes pass through
// untouched.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// Unquoted names are folded to lower case and back-quoted ones keep theirs, so Meters and meters
// give the same name while `Meters` in back quotes differs from both. The length limit counts
// bytes, not characters.
bool Parser::ident(std::string &out, const char *what)
{
    if (cur_.kind != Tok::Ident) return syntax(what);
    // Outside an INSERT a name that is too long has its own error. Within one it falls through to
    // the next test, which reports the limit in the INSERT form together with empty names.
    if (cur_.text.size() > kMaxNameLength && !insert_) return failWith(invalidIdentifierAt(sql_, cur_.pos));
    if (cur_.text.empty() || cur_.text.size() > kMaxNameLength)
        return syntax(std::string(what) + " of 1 to " + std::to_string(kMaxNameLength) + " bytes");
    out.assign(cur_.text.data(), cur_.text.size());
    if (!cur_.quoted) {
        for (char &c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    advance();
    return true;
}

// The name of a database in the statements about databases: "Invalid database name" when it is
// empty ("Invalid identifier name" when too long, as for every name).
bool Parser::dbName(std::string &out)
{
    if (cur_.kind == Tok::Ident && cur_.text.empty())
        return error(err::InvalidDbName, errorText(err::InvalidDbName));
    return ident(out, "a database name");
}

// Reads `name` or `db.name`. The first identifier can only be placed once the next token is known:
// followed by a dot it was the database, otherwise it was the name itself and db is left empty to
// show that none was written.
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
    // The clause is optional as a whole, but once IF has been read the remaining words are
    // required. The flag is set only after the last of them.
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
    else if (isKeyword(t, "VARBINARY")) def.type = ColType::VarBinary, textType = true;
    else if (isKeyword(t, "GEOMETRY")) def.type = ColType::Geometry, textType = true;
    else if (isKeyword(t, "JSON")) def.type = ColType::Json;
    // 3.3.6 has DECIMAL(p[,s]); 3.3.2.0 knows no such type.
    else if (isKeyword(t, "DECIMAL") && !answersAs332()) return unsupported("a DECIMAL column");
    else return syntaxAt(t, "a column type");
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
        const int32_t max = def.type == ColType::NChar ? kMaxNCharLength : kMaxVarCharLength;
        int64_t len = 0;
        for (char c : n.text) {
            len = len * 10 + (c - '0');
            if (len > max) break;
        }
        if (len < 1 || len > max) {
            return error(err::InvalidSchema, "Invalid binary/nchar column length: " + std::string(n.text) + " of "
                                                 + typeName(def.type) + " column " + def.name + ", 1 to "
                                                 + std::to_string(max));
        }
        def.length = static_cast<int32_t>(len);
        if (!expect(Tok::RParen, "')'")) return false;
    }
    return true;
}

// 3.3.6 reads a name after a column's type as a column option, `<name> '<value>'` (ENCODE,
// COMPRESS and LEVEL; any other name is "syntax error near" alone), so a missing comma is
// found at the token after that name. Words its lexer has as keywords are no such name.
bool Parser::columnOption()
{
    static constexpr std::string_view keywords[] = {
        "PRIMARY", "COMPOSITE", "FROM", "COMMENT", "NOT", "NULL", "DEFAULT", "KEY", "TAGS", "AS",
        "TIMESTAMP", "BOOL", "TINYINT", "SMALLINT", "INT", "INTEGER", "BIGINT", "FLOAT", "DOUBLE", "BINARY",
        "VARCHAR", "NCHAR", "VARBINARY", "GEOMETRY", "JSON", "UNSIGNED", "DECIMAL"};
    // Returning true means that no option was found and nothing was consumed. Every path that
    // consumes the name ends in an error, so a column with an option never reaches the output.
    if (cur_.kind != Tok::Ident) return true;
    if (!cur_.quoted) {
        for (std::string_view k : keywords) {
            if (kw(k)) return true;
        }
    }
    const Token name = cur_;
    advance();
    // This gives the later position for a missing comma. In `(ts TIMESTAMP v INT)` the `v` is
    // taken as an option name, and the error is then reported near `INT`, which is not a quoted
    // value.
    if (cur_.kind != Tok::String) return syntax("the value of a column option");
    if (!name.quoted && (isKeyword(name, "ENCODE") || isKeyword(name, "COMPRESS") || isKeyword(name, "LEVEL")))
        return unsupported("the column option " + upper(name.text));
    return error(err::SyntaxError, "syntax error near");
}

bool Parser::columnDefs(std::vector<ColumnDef> &out, bool tags)
{
    const char *what = tags ? "a tag name" : "a column name";
    if (!expect(Tok::LParen, "'('")) return false;
    do {
        ColumnDef def;
        if (!ident(def.name, what) || !typeOf(def)) return false;
        // Only columns are checked this way, not tags, and not when answering as 3.3.2.0. In those
        // cases the option words get to the test below instead, as does PRIMARY, which
        // columnOption() leaves alone as a keyword.
        if (!tags && !answersAs332() && !columnOption()) return false;
        if (kw("ENCODE") || kw("COMPRESS") || kw("LEVEL") || kw("PRIMARY"))
            return unsupported("the column option " + std::string(cur_.text));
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

// A duration as a count of units of 10^scale nanoseconds: b, u and a in their own unit, s, m, h,
// d and w in seconds, so that even long offsets fit.
bool Parser::duration(const Token &t, int64_t &count, uint8_t &scale)
{
    // The token must be a Duration, so the last character is its unit and what precedes it are
    // digits. For `2h` the result is count 7200 with scale 9; for `5a` it is count 5 with scale 6.
    const char unit = t.text.back();
    int64_t factor = 1;
    scale = 9;
    switch (unit) {
    case 'b': scale = 0; break;
    case 'u': scale = 3; break;
    case 'a': scale = 6; break;
    case 's': break;
    case 'm': factor = 60; break;
    case 'h': factor = 3600; break;
    case 'd': factor = 86400; break;
    default: factor = 7 * 86400; break; // 'w'
    }
    int64_t v = 0;
    // The bound i + 1 leaves out the unit letter. Both steps are checked, because the lexer sets
    // no limit on the number of digits seen here and a signed overflow would be undefined.
    for (std::size_t i = 0; i + 1 < t.text.size(); ++i) {
        if (__builtin_mul_overflow(v, int64_t(10), &v) || __builtin_add_overflow(v, int64_t(t.text[i] - '0'), &v))
            return error(err::InvalidValue, "duration " + describeToken(t) + " out of range");
    }
    if (__builtin_mul_overflow(v, factor, &count))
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
        // Beyond 64 bits: kept, saturated and marked, for the column it goes to to refuse.
        uint64_t v = 0;
        const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
        if (r.ec != std::errc()) {
            v = std::numeric_limits<uint64_t>::max();
            out.overflow = true;
        }
        out.kind = Literal::Integer;
        out.magnitude = v;
        out.negative = negative;
        out.text = t.text;
        advance();
        return true;
    }
    case Tok::Decimal: {
        // Beyond a double's range: kept as the nearest value strtod gives (infinity or zero)
        // and marked, for the column it goes to to refuse.
        double d = 0;
        const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), d);
        if (r.ec == std::errc() && r.ptr != t.text.data() + t.text.size()) return syntax("a number");
        if (r.ec != std::errc()) {
            d = std::strtod(std::string(t.text).c_str(), nullptr);
            out.overflow = true;
        }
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
        out.doubleQuoted = t.doubleQuoted;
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
            out.offset = 0;
            out.offsetScale = 9;
            advance();
            if (accept(Tok::LParen) && !expect(Tok::RParen, "')' after NOW(")) return false;
            while (cur_.kind == Tok::Plus || cur_.kind == Tok::Minus) {
                const bool minus = cur_.kind == Tok::Minus;
                advance();
                if (cur_.kind != Tok::Duration)
                    return insert_ ? insertError(out.pos, "invalid timestamp") : syntax("a duration such as 10s");
                int64_t count = 0;
                uint8_t scale = 0;
                if (!duration(cur_, count, scale)) return false;
                advance();
                // Both in the finer unit of the two.
                int64_t sum = 0;
                bool overflow = false;
                for (; out.offsetScale > scale; out.offsetScale -= 3)
                    overflow |= __builtin_mul_overflow(out.offset, int64_t(1000), &out.offset);
                for (; scale > out.offsetScale; scale -= 3) overflow |= __builtin_mul_overflow(count, int64_t(1000), &count);
                overflow |= minus ? __builtin_sub_overflow(out.offset, count, &sum)
                                  : __builtin_add_overflow(out.offset, count, &sum);
                if (overflow) return error(err::InvalidValue, "time offset out of range");
                out.offset = sum;
            }
            return true;
        }
        return syntax("a value");
    case Tok::Question:
        if (signed_ || !params_) return unsupported("a parameter marker (?) of a prepared statement");
        out.kind = Literal::Param;
        out.param = paramCount_++;
        advance();
        return true;
    default:
        return syntax("a value");
    }
}

bool Parser::literalList(std::vector<Literal> &out, uint32_t *closePos)
{
    if (!expect(Tok::LParen, "'('")) return false;
    do {
        // Within an INSERT, as the real parser: a row without a value where one is due has the
        // wrong number of columns, anything else that is no value is invalid data.
        if (insert_ && cur_.kind == Tok::RParen) return failWith(fail(err::IllegalColumnCount));
        if (insert_ && !startsLiteral()) return insertValueTokenError();
        Literal l;
        if (!literal(l)) return false;
        out.push_back(l);
    } while (accept(Tok::Comma));
    if (closePos) *closePos = static_cast<uint32_t>(cur_.pos);
    // After a parameter marker the real parser of a prepared statement wants the row's ')'.
    if (insert_ && cur_.kind != Tok::RParen)
        return insertError(cur_.kind == Tok::End ? sql_.size() : cur_.pos,
                           !out.empty() && out.back().kind == Literal::Param ? ") expected" : ", expected");
    return expect(Tok::RParen, "',' or ')'");
}

// Whether the current token can begin a value of an INSERT.
bool Parser::startsLiteral() const
{
    switch (cur_.kind) {
    case Tok::Integer:
    case Tok::Decimal:
    case Tok::String:
    // A parameter marker is let through although it cannot be run, so that literal() can refuse it
    // by name instead of it being called invalid data.
    case Tok::Question:
        return true;
    case Tok::Minus:
    case Tok::Plus: {
        // A sign alone decides nothing, so the token behind it is read from a copy of the lexer.
        // The copy is only a view and an offset, and lex_ itself does not move.
        Lexer peek = lex_;
        const Token next = peek.next();
        return next.kind == Tok::Integer || next.kind == Tok::Decimal;
    }
    case Tok::Ident:
        return kw("NULL") || kw("TRUE") || kw("FALSE") || kw("NOW");
    default:
        return false;
    }
}

// A token of an INSERT's row that is no value, in the real parser's words: a number followed by
// letters is the number and then no ')', anything else invalid data.
bool Parser::insertValueTokenError()
{
    // This compares with the lexer's own reason text, so the two have to be changed together. For
    // `12ab` reported that way, p skips the two digits and the error is placed near `ab`.
    if (cur_.kind == Tok::Error && cur_.text == "malformed number") {
        std::size_t p = cur_.pos;
        while (p < sql_.size() && ((sql_[p] >= '0' && sql_[p] <= '9') || sql_[p] == '.')) ++p;
        return insertError(p, ") expected");
    }
    return insertError(cur_.pos, "invalid data or symbol");
}

// The password of CREATE USER / ALTER USER, checked as the real client's parser does, before
// the user is looked up: its length as written, then blanks at both ends dropped, then its
// characters. 3.3.6 wants at least 8 of them and three of the four kinds upper case, lower
// case, digit and punctuation (of those below), or the password "taosdata", of at most 255
// bytes as written; 3.3.2.0 wants 1 to 31 bytes and refuses blanks, quotes and backslashes.
bool Parser::password(std::string &out)
{
    if (!expectKw("PASS")) return false;
    if (cur_.kind != Tok::String) return syntax("a quoted password");
    const bool v332 = answersAs332();
    // Measured on the raw token, with escapes unresolved and outer blanks included, whereas the
    // minimum below is measured on the cleaned text. A password padded with blanks can therefore
    // be too long here although its trimmed form would fit.
    if (cur_.text.size() >= (v332 ? 32u : 256u)) return error(err::PasswordTooLong, errorText(err::PasswordTooLong));
    out = unescapeString(cur_);
    const std::size_t first = out.find_first_not_of(' ');
    // A password of blanks only has no first character to keep and becomes empty, which the next
    // test refuses as too short. Otherwise, with `  ab ` first is 2 and the last is 3, so two
    // characters are kept.
    out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() < (v332 ? 1u : 8u)) return error(err::PasswordTooShort, errorText(err::PasswordTooShort));
    bool valid = true;
    if (v332) {
        valid = out.find_first_of(" '\"`\\") == std::string::npos;
    } else if (out != "taosdata") {
        constexpr std::string_view punctuation = "!@#$%^&*()-_+=[]{}:;><?|~,.";
        bool kinds[4] = {};
        for (const char c : out) {
            if (c >= 'A' && c <= 'Z') kinds[0] = true;
            else if (c >= 'a' && c <= 'z') kinds[1] = true;
            else if (c >= '0' && c <= '9') kinds[2] = true;
            else if (punctuation.find(c) != std::string_view::npos) kinds[3] = true;
            else valid = false;
        }
        // Counts how many kinds occur, not how often. `Abcdef12` has three and passes, `abcdefg1`
        // has two and does not. The one password exempted above is all lower case and would fail
        // here.
        valid = valid && kinds[0] + kinds[1] + kinds[2] + kinds[3] >= 3;
    }
    if (!valid) return error(err::InvalidPassword, errorText(err::InvalidPassword));
    advance();
    return true;
}

// An integer option value within [min, max], else "Invalid option <label>: <v>, valid range:
// [min, max]" as the real server words it (label: the server's own name of the option).
bool Parser::optionInteger(const char *label, int64_t min, int64_t max, int64_t &v)
{
    // The lexer gives the sign as a token of its own, so it is read first and joined to the number
    // afterwards.
    const bool negative = accept(Tok::Minus);
    if (cur_.kind != Tok::Integer) return syntax("an integer value of option " + std::string(label));
    uint64_t magnitude = 0;
    const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size(), magnitude);
    // The magnitude must fit a signed 64-bit value before the cast. When it does not, v is 0,
    // which may lie within the range, so fits is tested separately and the message quotes the
    // digits as written.
    const bool fits = r.ec == std::errc() && magnitude <= uint64_t(std::numeric_limits<int64_t>::max());
    v = fits ? (negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude)) : 0;
    if (!fits || v < min || v > max) {
        // REPLICA 5, for instance, gives "Invalid option replications: 5, valid range: [1, 3]".
        return error(err::InvalidDbOption, "Invalid option " + std::string(label) + ": " + (negative ? "-" : "")
                                               + std::string(cur_.text) + ", valid range: [" + std::to_string(min)
                                               + ", " + std::to_string(max) + "]");
    }
    advance();
    return true;
}

// A duration option in minutes: a plain integer counts days, or a duration with the unit m, h or
// d. Out of range, the real server names the value in minutes.
bool Parser::optionMinutes(const char *option, const char *label, int64_t min, int64_t max, int64_t &v)
{
    const auto outOfRange = [&](int64_t minutes) {
        return error(err::InvalidDbOption, "Invalid option " + std::string(label) + ": " + std::to_string(minutes)
                                               + ", valid range: [" + std::to_string(min) + ", "
                                               + std::to_string(max) + "]");
    };
    if (cur_.kind == Tok::Integer) {
        uint64_t days = 0;
        const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size(), days);
        // The days are compared with the limit before the multiplication, so the product cannot
        // overflow. A value beyond it is named as max + 1 in the message, not as what was written;
        // callers must therefore pass a max below the largest 64-bit value.
        if (r.ec != std::errc() || days > uint64_t(max / 1440)) return outOfRange(max + 1);
        v = static_cast<int64_t>(days) * 1440;
        if (v < min) return outOfRange(v);
        advance();
        return true;
    }
    if (cur_.kind != Tok::Duration) return syntax("a duration in m, h or d for option " + std::string(option));
    const char unit = cur_.text.back();
    if (unit != 'm' && unit != 'h' && unit != 'd') {
        std::string name(option);
        for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return error(err::InvalidDbOption,
                     "Invalid option " + name + " unit: " + std::string(1, unit) + ", only m, h, d allowed");
    }
    uint64_t n = 0;
    // The size less one keeps the unit letter out of the conversion.
    const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size() - 1, n);
    const int64_t factor = unit == 'm' ? 1 : unit == 'h' ? 60 : 1440;
    // Bounding n by max keeps the product below in 64 bits even for days: KEEP, the widest caller,
    // passes the largest 64-bit value divided by 1440. The real range test follows on the product,
    // so 12h is compared as 720.
    if (r.ec != std::errc() || n > uint64_t(max)) return outOfRange(max + 1);
    v = static_cast<int64_t>(n) * factor;
    if (v < min || v > max) return outOfRange(v);
    advance();
    return true;
}

// The KEEP values against their range (shorter in ns, where 64 bits reach less far) and each
// other, and the duration against the first of them, once every option is read: as the real
// server checks them, naming all three values in minutes.
bool Parser::keepAndDuration(const DatabaseOptions &o)
{
    // In minutes, from one day up to 106580 days with ns and 365000 days otherwise. The
    // multiplication is done in 64 bits.
    const int64_t minKeep = 1440, maxKeep = (o.precision == Precision::Nano ? 106580 : 365000) * int64_t(1440);
    const int64_t *k = o.keepMinutes;
    if (std::any_of(k, k + 3, [&](int64_t v) { return v < minKeep || v > maxKeep; }))
        return error(err::InvalidDbOption, "Invalid option keep: " + std::to_string(k[0]) + ", " + std::to_string(k[1])
                                               + ", " + std::to_string(k[2]) + " valid range: ["
                                               + std::to_string(minKeep) + "m, " + std::to_string(maxKeep) + "m]");
    // Equal neighbours are allowed, which a single KEEP value depends on, since it is stored three
    // times.
    if (k[0] > k[1] || k[1] > k[2])
        return error(err::InvalidDbOption, "Invalid keep value, should be keep0 <= keep1 <= keep2");
    // An integer division: with a first KEEP of 10 days, or 14400 minutes, the duration may be at
    // most 4800 minutes. The values not written in the statement are the defaults of
    // DatabaseOptions, and they are held to the same rule.
    if (o.durationMinutes > k[0] / 3)
        return error(err::InvalidDbOption,
                     "Invalid duration value, should be keep2 >= keep1 >= keep0 >= 3 * duration");
    return true;
}

// One option of CREATE DATABASE, as the real dialect has them. Options that mean nothing to an
// in-memory server are checked and ignored; a name the dialect does not have is a syntax error.
bool Parser::databaseOption(DatabaseOptions &out)
{
    struct IntOption {
        const char *name;
        const char *label; // the real server's name of it in its messages
        int64_t min, max;
        int32_t DatabaseOptions::*field; // null: checked, not kept
    };
    // 3.3.2.0 (the community server) takes one STT_TRIGGER only.
    const int64_t sttMax = answersAs332() ? 1 : 16;
    const IntOption ints[] = {
        {"VGROUPS", "vgroups", 1, 1024, &DatabaseOptions::vgroups},
        {"REPLICA", "replications", 1, 3, &DatabaseOptions::replica},
        {"BUFFER", "buffer", 3, 16384, &DatabaseOptions::bufferMb},
        {"PAGES", "pages", 64, std::numeric_limits<int32_t>::max(), nullptr},
        {"PAGESIZE", "pagesize", 1, 16384, nullptr},
        {"TSDB_PAGESIZE", "tsdbPagesize", 1, 16384, nullptr},
        {"CACHESIZE", "cacheSize", 1, 65536, nullptr},
        {"COMP", "compression", 0, 2, nullptr},
        {"MAXROWS", "maxRowsPerBlock", 200, 10000, nullptr},
        {"MINROWS", "minRowsPerBlock", 10, 1000, nullptr},
        {"KEEP_TIME_OFFSET", "keepTimeOffset", 0, 23, nullptr},
        {"STT_TRIGGER", "sstTrigger", 1, sttMax, nullptr},
        {"SINGLE_STABLE", "singleStable", 0, 1, nullptr},
        {"TABLE_PREFIX", "tablePrefix", -128, 127, nullptr},
        {"TABLE_SUFFIX", "tableSuffix", -128, 127, nullptr},
        {"WAL_FSYNC_PERIOD", "fsyncPeriod", 0, 180000, nullptr},
        {"WAL_SEGMENT_SIZE", "walSegmentSize", 0, std::numeric_limits<int32_t>::max(), nullptr},
        {"S3_CHUNKSIZE", "s3_chunksize", 131072, 1048576, nullptr},
        {"S3_COMPACT", "s3_compact", 0, 1, nullptr},
        // Taken and not kept (SHOW CREATE DATABASE does not show it), as on the real servers.
        {"SCHEMALESS", "schemaless", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), nullptr},
    };
    struct TextOption {
        const char *name;
        const char *label;
        std::initializer_list<const char *> values; // empty: any text
    };
    static const TextOption texts[] = {
        {"PRECISION", "precision", {"ms", "us", "ns"}},
        {"CACHEMODEL", "cacheModel", {"none", "last_row", "last_value", "both"}},
        {"STRICT", "strict", {"off", "on"}},
        {"ENCRYPT_ALGORITHM", "encryptAlgorithm", {"none", "sm4"}},
        {"DNODES", "dnodes", {}},
    };
    const Token name = cur_;
    if (name.kind != Tok::Ident || name.quoted) return syntax("a database option");
    for (const IntOption &o : ints) {
        if (!isKeyword(name, o.name)) continue;
        advance();
        int64_t v = 0;
        if (!optionInteger(o.label, o.min, o.max, v)) return false;
        if (o.field) out.*(o.field) = static_cast<int32_t>(v);
        return true;
    }
    if (isKeyword(name, "WAL_LEVEL")) {
        advance();
        int64_t v = 0;
        if (!optionInteger("walLevel", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v))
            return false;
        if (v < 0 || v > 2) {
            status_ = fail(err::InvalidDbOption, "Invalid option walLevel: " + std::to_string(v) + ", only 0, 1, 2 allowed");
            return false;
        }
        return true;
    }
    if (isKeyword(name, "WAL_RETENTION_PERIOD")) {
        // The real server checks no negative value here; every one keeps the whole log.
        advance();
        int64_t v = 0;
        if (!optionInteger("walRetentionPeriod", std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), v))
            return false;
        out.walRetentionSeconds = v < 0 ? -1 : static_cast<int32_t>(v);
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
            return error(err::InvalidDbOption, "Invalid option " + std::string(o.label) + ": " + v);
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
        if (!optionMinutes("DURATION", "daysPerFile", 60, 3650 * 1440, minutes)) return false;
        out.durationMinutes = static_cast<int32_t>(minutes);
        return true;
    }
    if (isKeyword(name, "KEEP")) {
        // One to three values; fewer repeat the last.
        advance();
        int n = 0;
        // Their range is checked with the other options (keepAndDuration), for it depends on the
        // precision.
        do {
            if (n == 3) return syntax("at most three KEEP values");
            if (!optionMinutes("KEEP", "keep", std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max() / 1440, minutes))
                return false;
            for (int i = n++; i < 3; ++i) out.keepMinutes[i] = minutes;
        } while (accept(Tok::Comma));
        return true;
    }
    if (isKeyword(name, "S3_KEEPLOCAL")) {
        advance();
        return optionMinutes("S3_KEEPLOCAL", "s3_keeplocal", 1440, 365000 * 1440, minutes);
    }
    if (isKeyword(name, "WAL_RETENTION_SIZE")) {
        advance();
        int64_t v = 0;
        if (!optionInteger("walRetentionSize", -1, std::numeric_limits<int64_t>::max(), v)) return false;
        out.walRetentionSizeKb = v;
        return true;
    }
    return syntax("a database option");
}

// The functions of no argument that read no table: the server's and the session's state.
bool isSystemFunction(std::string_view upperName)
{
    static const char *const names[] = {"NOW", "TODAY", "TIMEZONE", "DATABASE", "CLIENT_VERSION",
                                        "SERVER_VERSION", "SERVER_STATUS", "CURRENT_USER", "USER"};
    return std::find(std::begin(names), std::end(names), upperName) != std::end(names);
}

bool Parser::select(Select &out)
{
    if (!expectKw("SELECT")) return false;
    out.distinct = acceptKw("DISTINCT");
    do {
        SelectItem item;
        if (!selectItem(item)) return false;
        out.items.push_back(std::move(item));
    } while (accept(Tok::Comma));
    // Without a FROM the real server looks for the columns in no table: `SELECT *` names its '*'.
    if (atEnd() && status_.ok()) {
        for (const SelectItem &item : out.items)
            if (item.expr.kind == Expr::Star) return failWith(fail(err::InvalidColumn, "Invalid column name: *"));
        // The functions of the server's and the session's state give one row of no table.
        const bool system = std::all_of(out.items.begin(), out.items.end(), [](const SelectItem &i) {
            return i.expr.kind == Expr::Function && i.expr.args.empty() && isSystemFunction(i.expr.name);
        });
        if (system && !out.distinct) {
            out.noFrom = true;
            return true;
        }
    }
    if (!expectKw("FROM")) return false;
    if (cur_.kind == Tok::LParen) return unsupported("a subquery");
    if (!name(out.from, "a table name")) return false;
    if (cur_.kind == Tok::Comma || kw("JOIN") || kw("INNER") || kw("LEFT") || kw("RIGHT") || kw("FULL")
        || kw("SEMI") || kw("ANTI") || kw("ASOF") || kw("WINDOW"))
        return unsupported("a join");
    if (kw("AS") || (cur_.kind == Tok::Ident && !kw("WHERE") && !kw("PARTITION") && !kw("ORDER") && !kw("LIMIT")
                     && refuseClause()))
        return unsupported("a table alias");
    if (!status_.ok()) return false;
    if (acceptKw("WHERE")) {
        out.where.emplace();
        if (!condition(*out.where)) return false;
    }
    return selectTail(out);
}

// One select-list item: *, a column or tag, tbname, or a function call, with an optional alias.
bool Parser::selectItem(SelectItem &out)
{
    const std::size_t from = cur_.pos;
    if (cur_.kind == Tok::Star) {
        out.expr.kind = Expr::Star;
        out.expr.pos = static_cast<uint32_t>(from);
        advance();
    } else if (cur_.kind == Tok::Ident && !cur_.quoted && lex_.peekChar() == '(') {
        Expr &f = out.expr;
        f.kind = Expr::Function;
        f.pos = static_cast<uint32_t>(from);
        f.name = upper(cur_.text);
        advance();
        advance(); // '('
        if (kw("DISTINCT")) return unsupported(f.name + "(DISTINCT ...)");
        // The real grammar takes '*' only in COUNT, FIRST, LAST and LAST_ROW, and an empty list
        // only in the functions of no argument (NOW(), DATABASE(), ...): anything else there is
        // a syntax error near it.
        const bool takesStar = f.name == "COUNT" || f.name == "FIRST" || f.name == "LAST" || f.name == "LAST_ROW";
        if (cur_.kind == Tok::RParen && !isSystemFunction(f.name) && f.name != "PI")
            return syntax("a function argument");
        if (cur_.kind != Tok::RParen) {
            do {
                Expr arg;
                if (cur_.kind == Tok::Star && !takesStar) {
                    return syntax("a function argument");
                } else if (cur_.kind == Tok::Star) {
                    arg.kind = Expr::Star;
                    arg.pos = static_cast<uint32_t>(cur_.pos);
                    advance();
                } else if (cur_.kind == Tok::Ident && !cur_.quoted && lex_.peekChar() == '(') {
                    return unsupported("a function call inside a function call");
                } else if (!operand(arg, "a function argument")) {
                    return false;
                }
                f.args.push_back(std::move(arg));
            } while (accept(Tok::Comma));
        }
        if (!expect(Tok::RParen, "',' or ')'")) return false;
    } else {
        if (!operand(out.expr, "a column name, '*' or a function")) return false;
        if (out.expr.kind == Expr::Value) return unsupported("a constant in the select list");
    }
    switch (cur_.kind) {
    case Tok::Plus:
    case Tok::Minus:
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent: return unsupported("arithmetic in the select list");
    case Tok::Eq:
    case Tok::Ne:
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge: return unsupported("a comparison in the select list");
    default: break;
    }
    // A function's column is named by its text in lower case, as the real server names it.
    if (out.expr.kind == Expr::Function) out.text = lowerOutsideQuotes(sql_.substr(from, end_ - from));
    else out.text.assign(sql_.substr(from, end_ - from));
    if (acceptKw("AS") || (cur_.kind == Tok::Ident && !kw("FROM"))) return ident(out.alias, "an alias");
    return true;
}

bool Parser::limit(uint64_t &out, const char *what)
{
    if (cur_.kind != Tok::Integer) return syntax(what);
    const auto r = std::from_chars(cur_.text.data(), cur_.text.data() + cur_.text.size(), out);
    // A count beyond 64 bits is no limit at all, as on the real server.
    if (r.ec == std::errc::result_out_of_range) out = std::numeric_limits<uint64_t>::max();
    else if (r.ec != std::errc()) return syntax(what);
    advance();
    return true;
}

// Clauses of the real dialect that this library does not run, named in the refusal.
bool Parser::refuseClause()
{
    static const char *const clauses[] = {"INTERVAL", "SESSION", "STATE_WINDOW", "EVENT_WINDOW", "COUNT_WINDOW",
                                          "SLIDING", "FILL", "GROUP", "HAVING", "SLIMIT", "SOFFSET", "RANGE",
                                          "EVERY", "UNION", "JLIMIT"};
    for (const char *c : clauses) {
        if (kw(c)) return unsupported(c);
    }
    return true;
}

// What may follow FROM t [WHERE ...]: PARTITION BY tbname, ORDER BY one column, LIMIT/OFFSET.
bool Parser::selectTail(Select &out)
{
    // Asked again before each optional part and at the end, since a refused clause can stand in
    // any of these gaps, as in `PARTITION BY tbname INTERVAL(10s)`. Without these calls it would
    // be reported as a mere syntax error.
    if (!refuseClause()) return false;
    if (acceptKw("PARTITION")) {
        if (!expectKw("BY")) return false;
        if (!isKeyword(cur_, "TBNAME")) {
            if (cur_.kind == Tok::Ident) return unsupported("PARTITION BY anything but tbname");
            return syntax("tbname");
        }
        advance();
        if (cur_.kind == Tok::Comma) return unsupported("PARTITION BY anything but tbname");
        out.partitionByTable = true;
    }
    if (!refuseClause()) return false;
    if (acceptKw("ORDER")) {
        if (!expectKw("BY") || !ident(out.orderBy, "a column name")) return false;
        out.order = Select::Order::Ascending;
        // Ascending is already set, so ASC is only consumed, and leaving both words out means the
        // same.
        if (acceptKw("DESC")) out.order = Select::Order::Descending;
        else acceptKw("ASC");
        if (kw("NULLS")) return unsupported("NULLS FIRST or NULLS LAST");
        if (cur_.kind == Tok::Comma) return unsupported("ORDER BY more than one column");
    }
    if (!refuseClause()) return false;
    if (acceptKw("LIMIT")) {
        uint64_t first = 0;
        if (!limit(first, "a row count after LIMIT")) return false;
        out.hasLimit = true;
        out.limit = first;
        if (accept(Tok::Comma)) {
            // LIMIT offset, count
            out.offset = first;
            if (!limit(out.limit, "a row count after LIMIT offset,")) return false;
        } else if (acceptKw("OFFSET")) {
            if (!limit(out.offset, "a row count after OFFSET")) return false;
        }
    }
    return refuseClause();
}

// --- conditions: OR binds loosest, then AND, then NOT, then the predicates ---

constexpr int kMaxConditionDepth = 64;

bool Parser::condition(Expr &out)
{
    // Resetting is right because conditions are never nested through this method; parentheses and
    // NOT go through the methods below, and subqueries are refused.
    depth_ = 0;
    return orExpr(out);
}

// operand (keyword operand)*: one node of `kind` holding every operand, or the operand alone.
bool Parser::chain(Expr &out, std::string_view keyword, Expr::Kind kind, bool (Parser::*operand)(Expr &))
{
    // An operand with no keyword after it is handed on as it is, without a node around it. With
    // more, `a OR b OR c` becomes one Or node with three arguments; as the loop does not recurse
    // for each, a long chain does not deepen the stack.
    if (!(this->*operand)(out)) return false;
    if (!kw(keyword)) return true;
    Expr all;
    all.kind = kind;
    all.pos = out.pos;
    all.args.push_back(std::move(out));
    while (acceptKw(keyword)) {
        all.args.emplace_back();
        // The operand is read straight into its place in the list. The reference stays valid,
        // since the inner parsing does not touch this list.
        if (!(this->*operand)(all.args.back())) return false;
    }
    out = std::move(all);
    return true;
}

// Precedence comes from who calls whom: `a OR b AND NOT c` is read as a OR (b AND (NOT c)).
bool Parser::orExpr(Expr &out) { return chain(out, "OR", Expr::Or, &Parser::andExpr); }

bool Parser::andExpr(Expr &out) { return chain(out, "AND", Expr::And, &Parser::notExpr); }

bool Parser::notExpr(Expr &out)
{
    if (!kw("NOT")) return predicate(out);
    if (++depth_ > kMaxConditionDepth) return unsupported("a condition nested more than 64 deep");
    out.kind = Expr::Not;
    out.pos = static_cast<uint32_t>(cur_.pos);
    advance();
    out.args.emplace_back();
    // Calls itself for repeated NOTs, so each one counts towards the depth. The operand is a
    // single predicate: `NOT a = 1 AND b = 2` negates the first comparison only.
    if (!notExpr(out.args.back())) return false;
    --depth_;
    return true;
}

// Only looks at the token; the caller consumes it. When there is no comparison, op is left unset
// and must not be read.
bool Parser::compareOp(CompareOp &op) const
{
    switch (cur_.kind) {
    case Tok::Eq: op = CompareOp::Eq; return true;
    case Tok::Ne: op = CompareOp::Ne; return true;
    case Tok::Lt: op = CompareOp::Lt; return true;
    case Tok::Le: op = CompareOp::Le; return true;
    case Tok::Gt: op = CompareOp::Gt; return true;
    case Tok::Ge: op = CompareOp::Ge; return true;
    default: return false;
    }
}

// A parenthesised condition, or an operand followed by what it is tested with.
bool Parser::predicate(Expr &out)
{
    if (cur_.kind == Tok::LParen) {
        advance();
        if (kw("SELECT")) return unsupported("a subquery");
        if (++depth_ > kMaxConditionDepth) return unsupported("a condition nested more than 64 deep");
        // Inside the parentheses the precedence starts again at OR. The inner condition is written
        // directly to out, so the parentheses leave no node behind.
        if (!orExpr(out) || !expect(Tok::RParen, "')'")) return false;
        --depth_;
        return true;
    }
    // Kept apart until the following token shows the kind of test. The tested operand then becomes
    // the first argument, followed by the other side, the two bounds, the listed values or the
    // pattern; IS NULL adds none.
    Expr left;
    if (!operand(left, "a column, tbname or a value")) return false;
    out = Expr();
    out.pos = left.pos;
    CompareOp op;
    if (compareOp(op)) {
        advance();
        out.kind = Expr::Compare;
        out.op = op;
        out.args.push_back(std::move(left));
        out.args.emplace_back();
        return operand(out.args.back(), "a column, tbname or a value");
    }
    switch (cur_.kind) {
    case Tok::Plus:
    case Tok::Minus:
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent: return unsupported("arithmetic in a condition");
    default: break;
    }
    if (acceptKw("IS")) {
        out.kind = Expr::IsNull;
        // `IS NOT NULL` is the same node with negated set.
        out.negated = acceptKw("NOT");
        if (!expectKw("NULL")) return false;
        out.args.push_back(std::move(left));
        return true;
    }
    // A column alone is a condition: true where it is neither NULL nor zero.
    if (left.kind == Expr::Column
        && (cur_.kind == Tok::End || cur_.kind == Tok::RParen || kw("AND") || kw("OR") || kw("ORDER")
            || kw("LIMIT") || kw("PARTITION") || kw("SLIMIT"))) {
        out.kind = Expr::Compare;
        out.op = CompareOp::Ne;
        out.args.push_back(std::move(left));
        out.args.emplace_back();
        out.args.back().kind = Expr::Value;
        out.args.back().pos = out.pos;
        out.args.back().value.kind = Literal::Integer;
        return true;
    }
    // This is the NOT that stands after the operand, as in `a NOT IN (1)`; the one in front of a
    // predicate is handled by notExpr(). One of the three tests below must follow it.
    out.negated = acceptKw("NOT");
    out.args.push_back(std::move(left));
    if (acceptKw("BETWEEN")) {
        out.kind = Expr::Between;
        out.args.resize(3);
        // The AND between the bounds is consumed here, before chain() can see it. In `a BETWEEN 1
        // AND 5 AND b = 2` only the second AND joins two conditions.
        return operand(out.args[1], "a value") && expectKw("AND") && operand(out.args[2], "a value");
    }
    if (acceptKw("IN")) {
        out.kind = Expr::In;
        if (!expect(Tok::LParen, "'('")) return false;
        if (kw("SELECT")) return unsupported("a subquery");
        do {
            Expr v;
            v.kind = Expr::Value;
            v.pos = static_cast<uint32_t>(cur_.pos);
            // Only literals are taken in the list, so a column name or an empty list is a syntax
            // error.
            if (!literal(v.value)) return false;
            out.args.push_back(std::move(v));
        } while (accept(Tok::Comma));
        return expect(Tok::RParen, "',' or ')'");
    }
    if (acceptKw("LIKE")) {
        out.kind = Expr::Like;
        out.args.emplace_back();
        Expr &pattern = out.args.back();
        pattern.kind = Expr::Value;
        pattern.pos = static_cast<uint32_t>(cur_.pos);
        return literal(pattern.value);
    }
    if (kw("MATCH") || kw("NMATCH") || kw("REGEXP") || kw("CONTAINS")) return unsupported(std::string(cur_.text));
    return syntax(out.negated ? "BETWEEN, IN or LIKE after NOT" : "a comparison, BETWEEN, IN, LIKE or IS");
}

// Words that end or join the parts of a SELECT: never a bare column name.
bool reservedWord(const Token &t)
{
    static const char *const words[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IS", "IN", "LIKE",
                                        "BETWEEN", "AS", "BY", "ORDER", "PARTITION", "GROUP", "LIMIT", "OFFSET"};
    for (const char *w : words) {
        if (isKeyword(t, w)) return true;
    }
    return false;
}

// A column or tag name, tbname, or a literal (NOW and its offsets included).
bool Parser::operand(Expr &out, const char *what)
{
    out = Expr();
    out.pos = static_cast<uint32_t>(cur_.pos);
    if (reservedWord(cur_)) return syntax(what);
    if (cur_.kind == Tok::Ident && !cur_.quoted) {
        if (isKeyword(cur_, "TBNAME")) {
            out.kind = Expr::TableName;
            advance();
            return true;
        }
        if (lex_.peekChar() == '(' && !kw("NOW")) return unsupported("a function call in a condition");
        if (lex_.peekChar() == '.') return unsupported(qualifiedName());
        if (!kw("NULL") && !kw("TRUE") && !kw("FALSE") && !kw("NOW")) {
            out.kind = Expr::Column;
            return ident(out.name, what);
        }
    } else if (cur_.kind == Tok::Ident) {
        if (lex_.peekChar() == '.') return unsupported(qualifiedName());
        out.kind = Expr::Column;
        return ident(out.name, what);
    } else if (cur_.kind == Tok::LParen) {
        return unsupported("a parenthesised value");
    }
    out.kind = Expr::Value;
    if (cur_.kind == Tok::End || cur_.kind == Tok::Semicolon || cur_.kind == Tok::RParen || cur_.kind == Tok::Comma)
        return syntax(what);
    return literal(out.value);
}

bool Parser::create(Statement &out)
{
    if (acceptKw("DATABASE")) {
        CreateDatabase s;
        if (!ifNotExists(s.ifNotExists) || !dbName(s.name)) return false;
        while (!atEnd()) {
            if (!databaseOption(s.options)) return false;
        }
        if (!keepAndDuration(s.options)) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("STABLE")) {
        CreateStable s;
        if (!ifNotExists(s.ifNotExists) || !name(s.name, "a super table name")) return false;
        if (!columnDefs(s.columns, false)) return false;
        if (!expectKw("TAGS") || !columnDefs(s.tags, true) || !tableOptions()) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("TABLE")) {
        bool ine = false;
        Name n;
        if (!ifNotExists(ine) || !name(n, "a table name")) return false;
        if (acceptKw("USING")) {
            CreateChildTable s;
            s.text = sql_;
            s.name = std::move(n);
            s.ifNotExists = ine;
            if (!name(s.stable, "a super table name")) return false;
            if (cur_.kind == Tok::LParen && !nameList(s.tagNames, "a tag name")) return false;
            if (!expectKw("TAGS") || !literalList(s.tags) || !tableOptions()) return false;
            if (cur_.kind == Tok::Ident) return unsupported("creating several tables in one statement");
            out = std::move(s);
            return true;
        }
        std::vector<ColumnDef> columns;
        if (!columnDefs(columns, false)) return false;
        if (acceptKw("TAGS")) {
            // CREATE TABLE ... TAGS (...) is another way to write CREATE STABLE.
            CreateStable s;
            s.name = std::move(n);
            s.ifNotExists = ine;
            s.columns = std::move(columns);
            if (!columnDefs(s.tags, true) || !tableOptions()) return false;
            out = std::move(s);
            return true;
        }
        CreateTable s;
        s.name = std::move(n);
        s.ifNotExists = ine;
        s.columns = std::move(columns);
        if (!tableOptions()) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("TOPIC")) {
        CreateTopic s;
        if (!ifNotExists(s.ifNotExists) || !ident(s.name, "a topic name") || !expectKw("AS")) return false;
        const std::size_t from = cur_.pos;
        if (acceptKw("STABLE")) {
            s.kind = CreateTopic::Stable;
            if (!name(s.stable, "a super table name")) return false;
            if (acceptKw("WHERE")) {
                s.where.emplace();
                if (!condition(*s.where)) return false;
            }
        } else if (acceptKw("DATABASE")) {
            s.kind = CreateTopic::Database;
            if (!ident(s.db, "a database name")) return false;
        } else if (!select(s.select)) {
            return false;
        }
        std::size_t to = cur_.pos;
        while (to > from && (sql_[to - 1] == ' ' || sql_[to - 1] == '\t' || sql_[to - 1] == '\n' || sql_[to - 1] == '\r'))
            --to;
        s.selectText.assign(sql_.substr(from, to - from));
        s.statement = lowerOutsideQuotes(sql_.substr(0, cur_.kind == Tok::Semicolon ? cur_.pos + 1 : sql_.size()));
        out = std::move(s);
        return true;
    }
    if (acceptKw("USER")) {
        CreateUser s;
        if (!ident(s.name, "a user name") || !password(s.password)) return false;
        out = std::move(s);
        return true;
    }
    static const char *const others[] = {"STREAM", "INDEX", "FUNCTION", "AGGREGATE", "VIEW", "TSMA", "SMA",
                                         "DNODE", "MNODE", "QNODE", "SNODE", "ANODE", "BNODE", "OR", "VNODE"};
    for (const char *o : others) {
        if (kw(o)) return unsupported(std::string("CREATE ") + (isKeyword(cur_, "OR") ? "OR REPLACE" : o));
    }
    return syntax("DATABASE, STABLE, TABLE, TOPIC or USER after CREATE");
}

// What may follow the columns of CREATE TABLE or STABLE: COMMENT and TTL are read and ignored.
bool Parser::tableOptions()
{
    // The options may come in any order and number. The first token that is none of them ends the
    // loop unread, and it is up to the caller or run() to accept it.
    for (;;) {
        if (acceptKw("COMMENT")) {
            if (cur_.kind != Tok::String) return syntax("a quoted comment");
            advance();
        } else if (acceptKw("TTL")) {
            if (cur_.kind != Tok::Integer) return syntax("a number of days after TTL");
            advance();
        } else if (kw("SMA") || kw("WATERMARK") || kw("MAX_DELAY") || kw("ROLLUP") || kw("DELETE_MARK")
                   || kw("VIRTUAL") || kw("KEEP")) {
            return unsupported("the table option " + std::string(cur_.text));
        } else {
            return true;
        }
    }
}

bool Parser::drop(Statement &out)
{
    if (acceptKw("DATABASE")) {
        DropDatabase s;
        if (!ifExists(s.ifExists) || !dbName(s.name)) return false;
        out = std::move(s);
        return true;
    }
    // Remembered before the keyword is consumed, since both words lead into the same branch.
    const bool stable = kw("STABLE");
    if (acceptKw("TABLE") || acceptKw("STABLE")) {
        DropTable s;
        s.stable = stable;
        if (!ifExists(s.ifExists) || !name(s.name, "a table name")) return false;
        // Only DROP TABLE takes a list, and each further table may have an IF EXISTS of its own.
        // After DROP STABLE a comma stays unread and run() reports it.
        while (!stable && accept(Tok::Comma)) {
            s.more.emplace_back();
            if (!ifExists(s.more.back().ifExists) || !name(s.more.back().name, "a table name")) return false;
        }
        out = std::move(s);
        return true;
    }
    if (acceptKw("TOPIC")) {
        // DROP TOPIC [IF EXISTS] [FORCE] name on the 3.3.6 line; 3.3.2 has no FORCE, and both
        // take FORCE where a name stands as the syntax error there.
        DropTopic s;
        if (!ifExists(s.ifExists)) return false;
        if (kw("FORCE")) {
            if (answersAs332()) return syntax("a topic name");
            s.force = true;
            advance();
        }
        if (!ident(s.name, "a topic name")) return false;
        out = std::move(s);
        return true;
    }
    if (acceptKw("USER")) {
        DropUser s;
        if (!ident(s.name, "a user name")) return false;
        out = std::move(s);
        return true;
    }
    static const char *const others[] = {"STREAM", "INDEX", "FUNCTION", "AGGREGATE", "VIEW", "TSMA", "CONSUMER",
                                         "DNODE", "MNODE", "QNODE", "SNODE", "ANODE", "BNODE"};
    for (const char *o : others) {
        if (kw(o)) return unsupported(std::string("DROP ") + (isKeyword(cur_, "CONSUMER") ? "CONSUMER GROUP" : o));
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
    if (acceptKw("USERS")) {
        out = ShowUsers{};
        return true;
    }
    if (acceptKw("CREATE")) {
        if (kw("TABLE") || kw("STABLE") || kw("VIEW") || kw("STREAM"))
            return unsupported("SHOW CREATE " + std::string(cur_.text));
        ShowCreateDatabase s;
        if (!expectKw("DATABASE") || !dbName(s.name)) return false;
        out = std::move(s);
        return true;
    }
    static const char *const others[] = {
        "VGROUPS", "CONSUMERS", "SUBSCRIPTIONS", "STREAMS", "DNODES", "MNODES", "QNODES", "SNODES", "VNODES",
        "VARIABLES", "LOCAL", "GRANTS", "FUNCTIONS", "INDEXES", "LICENCES", "QUERIES", "CONNECTIONS", "APPS",
        "CLUSTER", "VIEWS", "TAGS", "TABLE", "SCORES", "TRANSACTIONS", "USER", "DATABASE", "CLUSTER_MACHINES",
        "ARBGROUPS", "ENCRYPTIONS", "COMPACTS", "COMPACT", "TSMAS", "ANODES", "BNODES"};
    for (const char *o : others) {
        if (kw(o)) return unsupported("SHOW " + std::string(o));
    }
    ShowTables s;
    // SHOW [NORMAL | CHILD] [db.]TABLES / SHOW [db.]STABLES (a database may be named normal)
    if ((kw("NORMAL") || kw("CHILD")) && lex_.peekChar() != '.') {
        s.kind = kw("NORMAL") ? ShowTables::Kind::Normal : ShowTables::Kind::Child;
        advance();
        if (cur_.kind != Tok::Ident) return syntax("TABLES");
    }
    if (cur_.kind == Tok::Ident && !kw("TABLES") && !kw("STABLES")) {
        const Token db = cur_;
        if (!ident(s.db, "a database name")) return false;
        // A word SHOW does not take is read as a database name: the statement ends too early
        // when nothing follows it (at a ';' the error is near the ';').
        if (cur_.kind == Tok::End || cur_.kind == Tok::Semicolon) return syntax("'.' after a database name");
        if (!accept(Tok::Dot)) return syntaxAt(db, "a database name and '.'");
        if (kw("VGROUPS") && s.kind == ShowTables::Kind::All) return unsupported("SHOW VGROUPS");
    }
    // 3.3.6 reads SHOW NORMAL|CHILD STABLES as SHOW STABLES; 3.3.2.0 knows no such form.
    if (kw("TABLES") || (kw("STABLES") && (s.kind == ShowTables::Kind::All || !answersAs332()))) {
        s.stables = kw("STABLES");
        advance();
        if (kw("LIKE")) {
            Expr like;
            like.kind = Expr::Like;
            like.pos = static_cast<uint32_t>(cur_.pos);
            advance();
            if (cur_.kind != Tok::String) return syntax("a quoted pattern");
            Expr name;
            name.kind = Expr::TableName;
            like.args.push_back(std::move(name));
            Expr pattern;
            if (!operand(pattern, "a quoted pattern")) return false;
            like.args.push_back(std::move(pattern));
            s.like = std::move(like);
        }
        out = std::move(s);
        return true;
    }
    return syntax("DATABASES, TOPICS, TABLES or STABLES after SHOW");
}

bool Parser::insert(Statement &out)
{
    insert_ = true;
    if (!acceptKw("INTO")) return insertError(cur_.pos, "keyword INTO is expected");
    Insert s;
    s.text = sql_;
    do {
        InsertTarget t;
        if (params_ && cur_.kind == Tok::Question) {
            t.tableParam = true;
            ++paramCount_;
            advance();
        } else if (!name(t.table, "a table name")) {
            return false;
        }
        t.nameEnd = static_cast<uint32_t>(end_);
        if (acceptKw("USING")) {
            t.autoCreate = true;
            if (!name(t.stable, "a super table name")) return false;
            if (cur_.kind == Tok::LParen && !nameList(t.tagNames, "a tag name")) return false;
            if (!expectKw("TAGS") || !literalList(t.tags)) return false;
        }
        if (cur_.kind == Tok::LParen && !insertColumns(t.columns)) return false;
        if (kw("SELECT") && s.targets.empty() && !t.autoCreate) {
            auto query = std::make_shared<Select>();
            if (!select(*query)) return false;
            s.select = std::move(query);
            s.targets.push_back(std::move(t));
            out = std::move(s);
            return true;
        }
        if (kw("SELECT") || kw("FILE")) return unsupported("INSERT ... " + std::string(cur_.text));
        if (!expectKw("VALUES")) return false;
        if (cur_.kind != Tok::LParen) return failWith(fail(err::InsertSyntax, "syntax error near 'no any data points'"));
        do {
            uint32_t close = 0;
            if (!literalList(t.values, &close)) return false;
            t.rowEnds.push_back(static_cast<uint32_t>(t.values.size()));
            t.rowClose.push_back(close);
            accept(Tok::Comma);
        } while (cur_.kind == Tok::LParen);
        s.targets.push_back(std::move(t));
    } while (cur_.kind == Tok::Ident);
    out = std::move(s);
    return true;
}

// The column list of an INSERT: a token that is no name is a plain syntax error there, a name
// given twice the INSERT form's error near the second.
bool Parser::insertColumns(std::vector<std::string> &out)
{
    advance(); // '('
    do {
        if (cur_.kind != Tok::Ident) {
            insert_ = false;
            return syntax("a column name");
        }
        const std::size_t pos = cur_.pos;
        std::string n;
        if (!ident(n, "a column name")) return false;
        // The names have been folded by ident() already, so `V, v` is a duplicate, while the
        // message quotes the second one as it was written.
        if (std::find(out.begin(), out.end(), n) != out.end())
            return failWith(insertValueError(sql_.substr(pos, end_ - pos), "duplicated column name"));
        out.push_back(std::move(n));
    } while (accept(Tok::Comma));
    return expect(Tok::RParen, "',' or ')'");
}

// Whether the statement starts with a verb of the real dialect this library does not run; the
// refusal names it.
bool Parser::refusedStatement()
{
    static const char *const verbs[] = {"DELETE", "EXPLAIN", "GRANT", "REVOKE", "KILL", "COMPACT", "FLUSH",
                                        "BALANCE", "REDISTRIBUTE", "SPLIT", "MERGE", "TRIM", "RESTORE", "PAUSE",
                                        "RESUME", "RESET", "RECOVER"};
    for (const char *v : verbs) {
        if (kw(v)) {
            // The result is dropped because the return value has the opposite sense here: true
            // tells run() that the verb was recognised and its refusal stands in status_.
            unsupported(v);
            return true;
        }
    }
    return false;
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
        ok = dbName(s.name);
        if (ok) out = std::move(s);
    } else if (acceptKw("SHOW")) {
        ok = show(out);
    } else if (acceptKw("INSERT")) {
        ok = insert(out);
    } else if (kw("SELECT")) {
        Select s;
        ok = select(s);
        if (ok) out = std::move(s);
    } else if (acceptKw("DESCRIBE") || acceptKw("DESC")) {
        Describe s;
        ok = name(s.name, "a table name");
        if (ok) out = std::move(s);
    } else if (acceptKw("ALTER")) {
        AlterUser s;
        // A word other than USER is named as an unsupported ALTER; any other token goes on to the
        // ordinary syntax error for the missing USER.
        if (!kw("USER") && cur_.kind == Tok::Ident && !cur_.quoted) {
            unsupported("ALTER " + upper(cur_.text));
            return status_;
        }
        ok = expectKw("USER") && ident(s.name, "a user name") && password(s.password);
        if (ok) out = std::move(s);
    } else if (cur_.kind == Tok::End) {
        return fail(err::IncompleteSql);
    } else if (refusedStatement()) {
        return status_;
    } else {
        syntax("a statement");
    }
    if (!ok) return status_;
    // As the real parser, the first ';' ends the text: whatever follows it is not read.
    if (cur_.kind != Tok::End && cur_.kind != Tok::Semicolon) {
        syntax("end of statement");
        return status_;
    }
    return Status::success();
}

// The month must be 1 to 12, for it indexes the table. February has 29 days in 2000 and 2024 but
// 28 in 1900.
int daysInMonth(int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // The year is made to start in March, which puts the leap day last and lets one formula give
    // the day of the year for all months. January and February thus belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 shifts the count to 1970. For
    // 1970-01-01 the year becomes 1969, with era 4, yoe 369, doy 306 and doe 135080: 584388 +
    // 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

} // namespace

Status parseStatement(std::string_view sql, Statement &out)
{
    // A new parser for each statement, as its state is not reset.
    Parser p(sql);
    return p.run(out);
}

Status parsePrepared(std::string_view sql, Statement &out, int &params)
{
    Parser p(sql, true);
    Status st = p.run(out);
    params = p.params();
    return st;
}

bool parseDateTime(std::string_view s, Precision precision, int64_t &out)
{
    // YYYY-MM-DD{ |T}HH:MM:SS[.f{1,9}][Z|{+|-}HH[[:]MM]]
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
    // The length test must stay first, because the fixed positions behind it are read without a
    // check of their own.
    if (s.size() < 19 || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d)
        || (s[10] != ' ' && s[10] != 'T') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi)
        || s[16] != ':' || !digits(17, 2, sec))
        return false;
    // The month is tested before daysInMonth() uses it as an index. A second of 60 is refused, so
    // leap seconds cannot be written.
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || sec > 59) return false;
    std::size_t at = 19;
    // The fraction, in nanoseconds; digits past the precision are dropped, as the real server does.
    int64_t fractionNs = 0;
    if (at < s.size() && s[at] == '.') {
        std::size_t n = 0;
        int64_t scale = 100000000;
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
            // The first digit is worth 100 million nanoseconds and each next one a tenth of that,
            // so `.5` gives 500000000. After nine digits the scale is zero, so a longer fraction
            // cannot overflow before it is refused below.
            fractionNs += (s[at] - '0') * scale;
            scale /= 10;
        }
        if (n < 1 || n > 9) return false;
    }
    int64_t zoneSeconds = 0;
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const bool west = s[at] == '-';
        int zh = 0, zm = 0;
        if (!digits(at + 1, 2, zh)) return false;
        at += 3;
        if (at < s.size() && s[at] == ':') ++at;
        if (at < s.size()) {
            if (!digits(at, 2, zm)) return false;
            at += 2;
        }
        if (zh > 14 || zm > 59) return false;
        // Without a zone this stays 0 and the time is read as UTC.
        zoneSeconds = (west ? -1 : 1) * (int64_t(zh) * 3600 + zm * 60);
    }
    if (at != s.size()) return false;
    // The offset is subtracted to get to UTC: `2024-01-01 00:00:00+0800` is 28800 seconds earlier,
    // 16:00 on the day before.
    const int64_t seconds = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 + sec - zoneSeconds;
    const int64_t units = unitsPerSecond(precision);
    int64_t v = 0;
    // Nanoseconds overflow 64 bits after the year 2262, so a date that is valid by itself can
    // still be refused for its precision.
    if (__builtin_mul_overflow(seconds, units, &v)) return false;
    // The fraction is cut to the precision and always added, which is right before 1970 too: half
    // a second before the epoch is -1000 + 500 = -500 in milliseconds. On overflow out has been
    // written all the same, so it counts only when the result is true.
    return !__builtin_add_overflow(v, fractionNs / (1000000000 / units), &out);
}

} // namespace taosemb
