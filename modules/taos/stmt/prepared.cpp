// Prepared statements: parsing with parameter markers, binding typed values, running.
#include "stmt/prepared.h"

#include "base/version.h"
#include "execute/execute_support.h"
#include "sql/sql_lexer.h"
#include "sql/sql_parser.h"
#include "storage/convert.h"

#include <algorithm>
#include <cstring>

namespace taosemb {

namespace {

// The answer to a call made at the wrong step, or on the wrong kind of statement (tags or fields
// asked of a query, say).
Status apiError() { return fail(err::StmtApiError); }

Status unsupported(const std::string &what)
{
    return fail(err::Unsupported, what + " is not supported by the embedded library");
}

// The bound value's bytes of row r of a text type, or of a fixed type at its type's stride.
const char *at(const TAOS_MULTI_BIND &b, ColType t, int r)
{
    const char *base = static_cast<const char *>(b.buffer);
    // Text rows lie buffer_length bytes apart, fixed types at their own size whatever
    // buffer_length says. Row 3 of a text bound with buffer_length 20 starts at byte 60, row 3 of
    // an INT at byte 12. The row is widened before the multiplication so that a large text buffer
    // does not overflow an int.
    return isText(t) ? base + b.buffer_length * static_cast<uintptr_t>(r) : base + fixedSize(t) * r;
}

// is_null is optional: without the array, no row is NULL.
bool isNull(const TAOS_MULTI_BIND &b, int r) { return b.is_null && b.is_null[r]; }


// One bound value (row r of b) as the next slot of w, for column f; the type was checked.
bool putBound(RowWriter &w, const Field &f, const TAOS_MULTI_BIND &b, int r, bool tag, Status &st)
{
    // NULL comes before the buffer check, so a column whose rows are all NULL may be bound without
    // a buffer.
    if (isNull(b, r)) {
        w.putNull();
        return true;
    }
    if (!b.buffer) {
        st = fail(err::InvalidParameters, "Invalid parameters: no buffer for " + f.name);
        return false;
    }
    const char *p = at(b, f.type, r);
    if (!isText(f.type)) {
        // memcpy because the caller's buffer need not be aligned for the type. v starts at zero so
        // that the bytes a narrow type does not fill are defined.
        uint64_t v = 0;
        std::memcpy(&v, p, static_cast<std::size_t>(fixedSize(f.type)));
        // Only the first byte decides, and any nonzero one is stored as 1: a bound 2 reads back as
        // true, not as a stray value in the slot.
        if (f.type == ColType::Bool) v = (v & 0xFF) != 0;
        // The bytes as the client's memory holds them: the slot keeps a value in its first bytes.
        switch (fixedSize(f.type)) {
        case 1: w.putFixed(static_cast<uint8_t>(v)); break;
        case 2: w.putFixed(static_cast<uint16_t>(v)); break;
        case 4: w.putFixed(static_cast<uint32_t>(v)); break;
        default: w.putFixed(v); break;
        }
        return true;
    }
    // A text value has no terminator to go by, so its length array is required even for one row.
    // Tags and columns answer with different codes, here and in the length check below.
    if (!b.length) {
        st = fail(tag ? err::InvalidOperation : err::InvalidParameters, tag ? "var tag length is null" : "Invalid parameters");
        return false;
    }
    const int32_t len = b.length[r];
    if (len < 0) {
        st = fail(err::InvalidParameters, "Invalid parameters: a negative length for " + f.name);
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(len);
    if (f.type == ColType::NChar) {
        // NCHAR is limited in characters, not bytes: two 2-byte characters fit NCHAR(2) though
        // they take 4 bytes. A negative count means the bytes are not valid UTF-8.
        const long chars = utf8Length(std::string_view(p, n));
        if (chars < 0) {
            st = fail(err::InsertSyntax, "syntax error near \"Invalid or incomplete multibyte or wide character\"");
            return false;
        }
        if (chars > f.length) {
            st = fail(err::ValueTooLong, "Value too long for column/tag: " + f.name);
            return false;
        }
    } else if (f.type == ColType::Json) {
        // JSON is held to the fixed limit in bytes; the field's own length is not consulted.
        if (n > static_cast<std::size_t>(kJsonBytes)) {
            st = fail(err::InsertSyntax, "syntax error near \"json string too long than 4095\"");
            return false;
        }
    } else if (static_cast<long>(n) > f.length) {
        // 3.3.2.0 calls a column's value too long an invalid parameter.
        st = tag ? fail(err::InvalidOperation, "tag length is too big")
                 : fail(answersAs332() ? err::InvalidParameters : err::ValueTooLong);
        return false;
    }
    // The size is tested first so that p[0] is not read from an empty value. Five bytes are the
    // smallest header: one for the byte order (0 or 1) and four for the geometry type.
    if (f.type == ColType::Geometry && (n < 5 || (p[0] != 0 && p[0] != 1))) {
        // A geometry is bound as its well-known binary form, which begins with its byte order.
        st = fail(err::InvalidParameters, "Invalid parameters: a geometry is bound as well-known binary");
        return false;
    }
    w.putText(p, n);
    return true;
}

// A bound value of a query's marker as the literal the parser would have read; its text lives
// in text, the marker's own, which the next value of the marker replaces.
bool literalOf(const TAOS_MULTI_BIND &b, std::string &text, Literal &out, Status &st)
{
    // Starts from a blank literal, so nothing of the marker's previous value (a sign, a magnitude,
    // a text) survives into this one.
    out = Literal();
    if (isNull(b, 0)) {
        out.kind = Literal::Null;
        return true;
    }
    const ColType t = static_cast<ColType>(b.buffer_type);
    // A query's marker has no column to compare the type with, so the type must at least be one
    // the switch below can read. This is tested before isText looks at it.
    const bool known = (b.buffer_type >= TSDB_DATA_TYPE_BOOL && b.buffer_type <= TSDB_DATA_TYPE_VARBINARY)
                       || b.buffer_type == TSDB_DATA_TYPE_GEOMETRY;
    if (!known || !b.buffer || (isText(t) && !b.length)) {
        st = fail(err::InvalidParameters);
        return false;
    }
    const char *p = at(b, t, 0);
    // An integer literal keeps sign and magnitude apart, and its text holds the digits without the
    // sign: -5 becomes negative, magnitude 5, text "5".
    auto integer = [&](bool negative, uint64_t magnitude) {
        out.kind = Literal::Integer;
        out.negative = negative;
        out.magnitude = magnitude;
        text = std::to_string(magnitude);
        out.text = text;
    };
    auto signedValue = [&](int64_t v) {
        // The negation is done in unsigned arithmetic because the lowest BIGINT has no positive
        // counterpart in int64_t; it yields magnitude 9223372036854775808, where -v would
        // overflow.
        integer(v < 0, v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    };
    switch (t) {
    case ColType::Bool: out.kind = Literal::Bool; out.boolean = *p != 0; return true;
    case ColType::TinyInt: { int8_t v; std::memcpy(&v, p, 1); signedValue(v); return true; }
    case ColType::SmallInt: { int16_t v; std::memcpy(&v, p, 2); signedValue(v); return true; }
    case ColType::Int: { int32_t v; std::memcpy(&v, p, 4); signedValue(v); return true; }
    case ColType::BigInt:
    case ColType::Timestamp: { int64_t v; std::memcpy(&v, p, 8); signedValue(v); return true; }
    case ColType::UTinyInt: { uint8_t v; std::memcpy(&v, p, 1); integer(false, v); return true; }
    case ColType::USmallInt: { uint16_t v; std::memcpy(&v, p, 2); integer(false, v); return true; }
    case ColType::UInt: { uint32_t v; std::memcpy(&v, p, 4); integer(false, v); return true; }
    case ColType::UBigInt: { uint64_t v; std::memcpy(&v, p, 8); integer(false, v); return true; }
    case ColType::Float:
    case ColType::Double: {
        double d;
        if (t == ColType::Float) {
            float f;
            std::memcpy(&f, p, 4);
            // Widening a float to double is exact, so the query compares with the value the
            // client's float really held: 0.1f arrives as about 0.100000001.
            d = f;
        } else {
            std::memcpy(&d, p, 8);
        }
        out.kind = Literal::Decimal;
        out.decimal = d;
        text = std::to_string(d);
        out.text = text;
        return true;
    }
    default:
        // Text as given, every byte of it: it is never read as SQL.
        out.kind = Literal::String;
        out.escaped = false;
        // A negative length is taken as an empty text here, unlike in putBound, which refuses it.
        text.assign(p, static_cast<std::size_t>(std::max<int32_t>(b.length[0], 0)));
        out.text = text;
        return true;
    }
}

// A table name given to the interface: `name` or `db.name`, each part a plain name or
// back-quoted, kept as written (the real client folds no case here: `DB.T` names the database
// DB).
bool tableName(const char *text, Name &out)
{
    std::string_view s(text);
    std::vector<std::string> parts;
    while (true) {
        std::string part;
        if (!s.empty() && s.front() == '`') {
            // The quoted part runs to the next back quote, and a doubled one is no escape: after
            // `a``b` yields the part a, the next character is not a dot and the name is refused.
            const std::size_t end = s.find('`', 1);
            if (end == std::string_view::npos) return false;
            part.assign(s.substr(1, end - 1));
            s.remove_prefix(end + 1);
        } else {
            std::size_t n = 0;
            while (n < s.size() && s[n] != '.') {
                const char c = s[n];
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
                ++n;
            }
            part.assign(s.substr(0, n));
            s.remove_prefix(n);
        }
        // Catches an empty name, a leading or trailing dot and an empty pair of back quotes alike,
        // since each of them yields an empty part. The limit counts bytes.
        if (part.empty() || part.size() > kMaxNameLength) return false;
        parts.push_back(std::move(part));
        if (s.empty()) break;
        // Only a dot may follow a part, and only after the first one: in a.b.c the second dot
        // finds two parts already taken and fails.
        if (s.front() != '.' || parts.size() == 2) return false;
        s.remove_prefix(1);
    }
    // Without a database part db stays empty; shapeFor later fills it in from the shape the server
    // returns.
    out.db = parts.size() == 2 ? parts[0] : std::string();
    out.name = parts.back();
    return true;
}

} // namespace

// Presents the copied column in the client's own struct, so encodeRows serves both ways of
// binding. The pointers lead into this object's vectors and hold only while it lives unchanged.
// Absent length and null arrays stay null pointers, which putBound and isNull tell apart from
// given ones. The const_casts only satisfy the C struct's types.
TAOS_MULTI_BIND Prepared::ColumnValues::view() const
{
    TAOS_MULTI_BIND b{};
    b.buffer_type = type;
    b.buffer = const_cast<char *>(data.data());
    b.buffer_length = width;
    b.length = lengths.empty() ? nullptr : const_cast<int32_t *>(lengths.data());
    b.is_null = nulls.empty() ? nullptr : const_cast<char *>(nulls.data());
    b.num = num;
    return b;
}

// Keeps the first failure and returns st itself, so a later error is reported but does not replace
// the stored one. A success passes through untouched, which lets callers wrap a result without
// testing it.
Status Prepared::stick(Status st)
{
    if (!st.ok() && failure_.ok()) failure_ = st;
    return st;
}

// The real client's order of steps; a step out of it fails, and that failure sticks.
Status Prepared::step(Step next)
{
    // Once a failure has stuck, later steps get that same failure back and step_ does not move.
    if (!failure_.ok() && next != Step::Prepare) return failure_;
    bool ok = true;
    switch (next) {
    case Step::Prepare: failure_ = Status::success(); break;
    // Refused right after a bind: the rows must be closed by addBatch before the table changes.
    case Step::SetTableName: ok = step_ != Step::Init && step_ != Step::Bind && step_ != Step::BindColumn; break;
    // Tags belong to the table just named, so they come directly after setTableName or after a
    // look at the fields.
    case Step::SetTags: ok = step_ == Step::SetTableName || step_ == Step::FetchFields; break;
    case Step::FetchFields: ok = step_ != Step::Init; break;
    // Bind may follow Bind, which is what lets bind() be called once per column.
    case Step::Bind: ok = step_ != Step::Init && step_ != Step::BindColumn; break;
    case Step::BindColumn: ok = step_ != Step::Init && step_ != Step::Bind; break;
    case Step::AddBatch: ok = step_ == Step::Bind || step_ == Step::BindColumn || step_ == Step::FetchFields; break;
    case Step::Execute:
        // An INSERT needs addBatch between its bind and its execute, while a query may run
        // straight from the bind. Execute does not follow Execute for either: the statement has to
        // be bound again, or at least have its fields fetched, in between.
        ok = step_ == Step::AddBatch || step_ == Step::FetchFields
             || (kind_ == Kind::Query && (step_ == Step::Bind || step_ == Step::BindColumn));
        break;
    case Step::Init: ok = false; break;
    }
    if (!ok) return stick(apiError());
    // step_ moves only on success, so a refused call leaves the order of steps where it was.
    step_ = next;
    return Status::success();
}

Status Prepared::prepare(const char *sql, unsigned long length)
{
    // The 3.3.6 line keeps a failed statement failed; 3.3.2 starts it again.
    if (!failure_.ok() && !answersAs332()) return failure_;
    // The rows it wrote stay counted, as the real client counts them.
    const SessionPtr session = std::move(session_);
    // The assignment below resets everything, including the batch, the bound values and the
    // sticking failure; only the session and this count are carried over. The new state is set
    // directly, without step().
    const int affected = affected_;
    *this = Prepared(session);
    affected_ = affected;
    step_ = Step::Prepare;
    // A length of 0 means that sql ends with a zero byte. The text is not parsed here, so a syntax
    // error shows up at the first step that needs the statement. The copy is kept because error
    // messages quote from it by position.
    sql_.assign(sql, length ? length : std::strlen(sql));
    return Status::success();
}

bool Prepared::isInsert() const
{
    // After parsing, kind_ is the exact answer. Before it, the tokens are scanned: INSERT INTO t
    // VALUES (?) is an insert, INSERT INTO t SELECT ... is not, and neither is a text that ends or
    // fails to lex before either word.
    if (read_) return kind_ == Kind::Insert;
    // As the real client before it reads the statement: INSERT (or IMPORT) with VALUES before
    // any SELECT.
    Lexer lex(sql_);
    Token t = lex.next();
    if (!isKeyword(t, "INSERT") && !isKeyword(t, "IMPORT")) return false;
    for (t = lex.next(); t.kind != Tok::End && t.kind != Tok::Error; t = lex.next()) {
        if (isKeyword(t, "VALUES")) return true;
        if (isKeyword(t, "SELECT")) return false;
    }
    return false;
}

// Reads the statement once, when a step first needs it, as the real client does.
Status Prepared::parse()
{
    // A text that fails to parse leaves read_ false; one that parsed is not read a second time.
    if (read_) return Status::success();
    Status st = parsePrepared(sql_, parsed_, params_);
    if (!st.ok()) return st;
    read_ = true;
    Insert *insert = std::get_if<Insert>(&parsed_);
    // INSERT ... SELECT has no rows to bind, so it runs through the same path as a query.
    if (!insert || insert->select) {
        if (insert && params_ > 0) return unsupported("a parameter marker in INSERT ... SELECT");
        kind_ = Kind::Query;
        values_.assign(static_cast<std::size_t>(params_), Literal());
        texts_.assign(static_cast<std::size_t>(params_), std::string());
        // The kind Param marks a value as not bound yet; execute refuses to run while one is left.
        for (Literal &v : values_) v.kind = Literal::Param;
        return Status::success();
    }
    kind_ = Kind::Insert;
    if (insert->targets.size() != 1) return unsupported("a prepared INSERT into several tables");
    // Points into parsed_, so parsed_ must not be replaced or moved while target_ is in use.
    target_ = &insert->targets.front();
    // One row of markers is enough for any number of rows: how many there are comes from num in
    // the bind.
    if (target_->rowEnds.size() != 1) return unsupported("a prepared INSERT of several rows of markers");
    for (const Literal &v : target_->values) {
        if (v.kind != Literal::Param)
            return fail(err::InvalidOperation, answersAs332() ? "no mix usage for ? and values"
                                                              : "stmt bind param does not support normal value in sql");
    }
    // A statement that names its table takes the shape at once. With a marker in the table's
    // place, that waits for setTableName.
    if (!target_->tableParam) {
        table_ = target_->table;
        haveTable_ = true;
        return shapeFor(table_);
    }
    return Status::success();
}

// Takes the shape of the table the rows now go to, checks the statement's columns and tags
// against it, and encodes tags given as literals.
Status Prepared::shapeFor(const Name &table)
{
    InsertShape shape;
    // The super table is passed only when the statement may create the child table from it;
    // otherwise the table itself has to supply the shape.
    Status st = Server::instance().shapeOf(*session_, table, target_->autoCreate ? &target_->stable : nullptr, shape);
    if (!st.ok()) return st;
    const Schema &cols = *shape.columns;
    std::vector<int> valueOf;
    std::size_t given = 0;
    // valueOf gives, for each column of the table, the index of its bound value, or a negative
    // number if the statement leaves it out. For a table (ts, a, b) and INSERT ... (ts, b) it is
    // 0, -1, 1 and given is 2.
    st = mapColumns(cols, target_->columns, valueOf, given);
    if (!st.ok()) return st;
    const std::size_t markers = target_->values.size();
    // Too few markers is reported as a syntax error at the row's closing parenthesis, where the
    // next comma was expected; too many is a column count error.
    if (markers < given) {
        const uint32_t close = target_->rowClose.empty() ? static_cast<uint32_t>(sql_.size()) : target_->rowClose.front();
        return insertSyntaxError(sql_, close, ", expected");
    }
    if (markers > given) return fail(err::IllegalColumnCount);

    // With the database filled in, t and db.t lead to the same batch entry.
    Name name = table;
    name.db = shape.db;
    const std::string key = qualified(name.db, name.name);
    auto found = batchIndex_.find(key);
    // There is one entry per table, so naming a table again continues the rows already staged for
    // it.
    if (found == batchIndex_.end()) {
        BoundWrite w;
        w.table = name;
        w.columns = shape.columns;
        w.autoCreate = target_->autoCreate;
        w.stable = target_->stable;
        found = batchIndex_.emplace(key, batch_.size()).first;
        // The staged rows were laid out for the columns the table had then; rows of another layout
        // cannot join them.
        batch_.push_back(std::move(w));
    } else if (batch_[found->second].columns != shape.columns) {
        return fail(err::TableNotExist);
    }
    // An index and not a pointer, because batch_ may move its elements when another table is
    // added.
    current_ = found->second;
    BoundWrite &w = batch_[current_];
    w.stable.db = shape.db;

    if (target_->autoCreate) {
        // Tags given as literals are encoded now; markers wait for their values.
        const Schema &tags = *shape.tags;
        const std::size_t count = target_->tagNames.empty() ? tags.size() : target_->tagNames.size();
        if (target_->tags.size() != count) return fail(err::TagsNotMatched);
        std::size_t markers = 0;
        for (const Literal &l : target_->tags) markers += l.kind == Literal::Param;
        // Tags are either all markers or all literals: TAGS (?, 1) is refused.
        if (markers > 0 && markers < count) return unsupported("a tag value beside tag markers in a prepared INSERT");
        if (markers == 0) {
            const TimeBase time{nowNs(), shape.precision};
            std::vector<const Literal *> byTag(tags.size(), nullptr);
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t i = k;
                if (!target_->tagNames.empty()) {
                    i = 0;
                    while (i < tags.size() && tags.fields[i].name != target_->tagNames[k]) ++i;
                    if (i == tags.size()) return fail(err::InvalidColumn, "Invalid column name: " + target_->tagNames[k]);
                }
                // Values are sorted into schema order: for tags (a, b), a clause naming (b, a)
                // with the values 1 and 2 puts 1 at index 1 and 2 at index 0. Tags the clause does
                // not name stay null here and are written as NULL below.
                byTag[i] = &target_->tags[k];
            }
            std::vector<uint64_t> row;
            RowWriter tw(row);
            tw.begin(tags.size());
            for (std::size_t i = 0; i < tags.size(); ++i) {
                if (!byTag[i]) tw.putNull();
                else if (!putLiteral(tw, tags.fields[i], *byTag[i], time, sql_, st)) return st;
            }
            w.tagRow = std::move(row);
            w.tagsSet = true;
        }
    }
    shape_ = std::move(shape);
    valueOf_ = std::move(valueOf);
    given_ = given;
    // Marks the columns the statement supplies. encodeRows stores this pattern with the rows so
    // that a column left out can be told from one bound as NULL.
    written_.assign(cols.size(), false);
    for (std::size_t i = 0; i < cols.size(); ++i) written_[i] = valueOf_[i] >= 0;
    // Columns collected for the previous table are dropped, and -1 makes column 0 the next one
    // expected.
    columns_.clear();
    lastColumn_ = -1;
    return Status::success();
}

Status Prepared::setTableName(const char *name)
{
    Status st = step(Step::SetTableName);
    if (!st.ok()) return st;
    // Tested on the tokens alone, so a query is refused here without being parsed.
    if (!isInsert()) return stick(apiError());
    Name n;
    if (!tableName(name, n)) return stick(fail(err::InvalidOperation, "invalid table name"));
    st = parse();
    if (!st.ok()) return stick(st);
    if (kind_ != Kind::Insert) return stick(apiError());
    table_ = n;
    haveTable_ = true;
    // For a statement with its own table name, parse() has already made an entry for that table.
    // It stays without rows and is left out at execute.
    return stick(shapeFor(n));
}

// Binds one row of tags for the current table; tags must have an element for each tag marker, in
// the order the markers are written. A second call for the same table replaces the first.
Status Prepared::setTags(const TAOS_MULTI_BIND *tags)
{
    Status st = step(Step::SetTags);
    if (!st.ok()) return st;
    if (!target_ || !target_->autoCreate || !shape_.tags) return Status::success(); // no tags to bind
    std::vector<std::size_t> order; // tag index of each tag marker
    const Schema &schema = *shape_.tags;
    for (std::size_t k = 0; k < target_->tags.size(); ++k) {
        // Literal tags were already encoded by shapeFor, so the call succeeds without reading the
        // caller's array.
        if (target_->tags[k].kind != Literal::Param) return Status::success();
        if (target_->tagNames.empty()) {
            order.push_back(k);
        } else {
            std::size_t i = 0;
            while (i < schema.size() && schema.fields[i].name != target_->tagNames[k]) ++i;
            if (i == schema.size()) return stick(fail(err::InvalidColumn, "Invalid column name: " + target_->tagNames[k]));
            order.push_back(i);
        }
    }
    std::vector<const TAOS_MULTI_BIND *> byTag(schema.size(), nullptr);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const TAOS_MULTI_BIND &b = tags[k];
        const Field &f = schema.fields[order[k]];
        // A NULL tag needs no matching type, since no bytes of it are read.
        if (!isNull(b, 0) && b.buffer_type != static_cast<int>(f.type))
            return stick(fail(err::InvalidOperation, "column type mis-match with buffer type"));
        byTag[order[k]] = &b;
    }
    std::vector<uint64_t> row;
    RowWriter w(row);
    w.begin(schema.size());
    for (std::size_t i = 0; i < schema.size(); ++i) {
        if (!byTag[i]) w.putNull();
        else if (!putBound(w, schema.fields[i], *byTag[i], 0, true, st)) return stick(st);
    }
    BoundWrite &bw = batch_[current_];
    bw.tagRow = std::move(row);
    bw.tagsSet = true;
    return Status::success();
}

// Whether the rows can go somewhere: the statement read, its table named and taken.
Status Prepared::needShape()
{
    Status st = parse();
    if (!st.ok()) return st;
    if (kind_ != Kind::Insert) return Status::success();
    if (!haveTable_) {
        // The 3.3.6 line looks the unnamed table up: without a current database it has none to
        // look in, with one it finds no table of no name there.
        if (answersAs332()) return fail(err::StmtTableNameNotSet);
        if (Server::instance().currentDatabase(*session_).empty())
            return fail(err::InvalidOperation, "db is not specified");
        return fail(err::TableNotExist);
    }
    // After an execute the table stays, and its rows start again.
    const std::string key = qualified(table_.db.empty() ? shape_.db : table_.db, table_.name);
    // The lookup has to come first: after an execute batch_ is empty and current_ refers to
    // nothing, so batch_[current_] may be read only if the key was found. When it was not,
    // shapeFor starts a fresh entry.
    if (batchIndex_.count(key) == 0 || batch_[current_].table.name != table_.name) return shapeFor(table_);
    return Status::success();
}

// Encodes the bound rows into the current table's staging area. bind holds given_ elements in
// marker order, at least one, and valueOf_ leads from a table column to its element.
Status Prepared::encodeRows(const TAOS_MULTI_BIND *bind)
{
    const Schema &cols = *shape_.columns;
    const int rows = bind[0].num;
    // Every column checked before any row is taken, so a refused bind adds nothing.
    for (std::size_t k = 0; k < given_; ++k) {
        if (bind[k].num != rows) return fail(err::InvalidOperation, "row number in each bind param should be the same");
    }
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (valueOf_[i] < 0) continue;
        const TAOS_MULTI_BIND &b = bind[valueOf_[i]];
        // A single row that is NULL may carry any type; with more rows the type must match even if
        // they are all NULL.
        if (!(rows == 1 && isNull(b, 0)) && b.buffer_type != static_cast<int>(cols.fields[i].type))
            return fail(err::InvalidOperation, "column type mis-match with buffer type");
    }
    BoundWrite &bw = batch_[current_];
    StagedRows &staged = bw.rows;
    // The sizes to return to if a value is refused midway, for instance a text too long in the
    // last row.
    const std::size_t wordsBefore = staged.words.size(), rowsBefore = staged.rows.size();
    uint32_t written = 0;
    // written is 0 when the statement supplies every column, otherwise the position of its column
    // pattern in columnSets plus 1. The first partial pattern gets 1, and binding with the same
    // pattern again reuses that number.
    if (given_ < cols.size()) {
        auto known = std::find(staged.columnSets.begin(), staged.columnSets.end(), written_);
        if (known == staged.columnSets.end()) known = staged.columnSets.insert(known, written_);
        written = static_cast<uint32_t>(known - staged.columnSets.begin()) + 1;
    }
    staged.words.reserve(staged.words.size() + std::size_t(rows) * (bitmapWords(cols.size()) + cols.size()));
    staged.rows.reserve(staged.rows.size() + std::size_t(rows));
    RowWriter w(staged.words);
    Status st;
    for (int r = 0; r < rows; ++r) {
        // A row without its timestamp is taken, and refuses the execute, as the real client
        // sends it and the server refuses it.
        if (isNull(bind[valueOf_[0]], r)) {
            nullTimestamp_ = true;
            continue;
        }
        w.begin(cols.size());
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (valueOf_[i] < 0) {
                w.putNull();
            } else if (!putBound(w, cols.fields[i], bind[valueOf_[i]], r, false, st)) {
                // Takes back the rows of this bind encoded so far, the half-written one included;
                // rows of earlier binds stay.
                staged.words.resize(wordsBefore);
                staged.rows.resize(rowsBefore);
                return st;
            }
        }
        int64_t ts;
        // The timestamp is the first column, so its slot follows the null bitmap directly: with a
        // bitmap of one word it is the row's second word. The row is recorded by offset and size,
        // not by pointer, because the word vector moves as it grows.
        std::memcpy(&ts, staged.words.data() + w.start() + bitmapWords(cols.size()), sizeof ts);
        staged.rows.push_back(StagedRows::Row{ts, w.start(), staged.words.size() - w.start(), written});
    }
    return Status::success();
}

Status Prepared::bindQuery(const TAOS_MULTI_BIND *bind)
{
    // bind must have an element for each marker of the query. The values are taken over one by
    // one, and the first refused one ends the bind.
    for (int k = 0; k < params_; ++k) {
        Status st;
        if (!literalOf(bind[k], texts_[std::size_t(k)], values_[std::size_t(k)], st)) return st;
    }
    bound_ = true;
    // The real client reads the query with its values now: a table that is not there fails
    // the bind.
    if (const Select *sel = std::get_if<Select>(&parsed_)) return Server::instance().checkQuery(*session_, *sel);
    return Status::success();
}

Status Prepared::bind(const TAOS_MULTI_BIND *bind, int column)
{
    Status st = step(Step::Bind);
    if (!st.ok()) return st;
    st = needShape();
    if (!st.ok()) return stick(st);
    if (kind_ == Kind::Query) {
        // A negative column means that bind is an array with all the values; otherwise it points
        // to the single one for that index.
        if (column < 0) return stick(bindQuery(bind));
        if (column >= params_) return stick(fail(err::InvalidOperation, "column index exceeds the number of columns"));
        Status lst;
        if (!literalOf(*bind, texts_[std::size_t(column)], values_[std::size_t(column)], lst)) return stick(lst);
        bound_ = true;
        return Status::success();
    }
    if (column < 0) {
        if (given_ == 0) return Status::success();
        return stick(encodeRows(bind));
    }
    // One column at a time, in order from the first; the rows are whole once the last one came.
    if (column != lastColumn_ + 1 && column != 0) return stick(fail(err::AppError));
    // This has to precede the row count check: once the last column has been encoded columns_ is
    // empty, and an index one past it would otherwise reach columns_.front().
    if (static_cast<std::size_t>(column) >= given_)
        return stick(fail(err::InvalidOperation, "column index exceeds the number of columns"));
    if (column == 0) columns_.clear();
    if (column > 0 && bind->num != columns_.front().num)
        return stick(fail(err::InvalidOperation, "row number in each bind param should be the same"));
    // The values are copied because the caller may reuse its buffers between the calls for two
    // columns, while encoding waits for the last one.
    ColumnValues v;
    v.type = bind->buffer_type;
    v.num = bind->num;
    const int colType = bind->buffer_type;
    const bool text = isText(static_cast<ColType>(colType));
    v.width = text ? bind->buffer_length : uintptr_t(fixedSize(static_cast<ColType>(colType)));
    // For text this is the full stride of every row, not the sum of the lengths: 3 rows at
    // buffer_length 16 copy 48 bytes. A negative num counts as no rows.
    const std::size_t bytes = std::size_t(v.width) * std::size_t(std::max(bind->num, 0));
    if (bind->buffer && bytes) v.data.assign(static_cast<const char *>(bind->buffer), static_cast<const char *>(bind->buffer) + bytes);
    if (bind->length) v.lengths.assign(bind->length, bind->length + std::max(bind->num, 0));
    if (bind->is_null) v.nulls.assign(bind->is_null, bind->is_null + std::max(bind->num, 0));
    columns_.push_back(std::move(v));
    lastColumn_ = column;
    if (static_cast<std::size_t>(column) + 1 < given_) return Status::success();
    std::vector<TAOS_MULTI_BIND> whole;
    // The views point into columns_, which is therefore cleared only after encodeRows has run.
    for (const ColumnValues &c : columns_) whole.push_back(c.view());
    st = encodeRows(whole.data());
    // Empty columns_ also tells addBatch that no row is left half bound.
    columns_.clear();
    return stick(st);
}

// Moves no data, since bind has already staged the rows. It only closes them, and refuses if a
// column-by-column bind stopped before its last column.
Status Prepared::addBatch()
{
    Status st = step(Step::AddBatch);
    if (!st.ok()) return st;
    if (kind_ == Kind::Insert && !columns_.empty())
        return stick(fail(err::InvalidOperation, "not every column of the rows is bound"));
    return Status::success();
}

void Prepared::substitute(Expr &e) const
{
    if (e.kind == Expr::Value && e.value.kind == Literal::Param && e.value.param < values_.size()) {
        // The literal takes the marker's place but keeps its position, so a message about it still
        // points into the statement's text.
        const uint32_t pos = e.value.pos;
        e.value = values_[e.value.param];
        e.value.pos = pos;
    }
    for (Expr &a : e.args) substitute(a);
}

Status Prepared::execute(QueryResult &result)
{
    Status st = step(Step::Execute);
    if (!st.ok()) return st;
    if (kind_ == Kind::Query) {
        for (const Literal &v : values_) {
            if (v.kind == Literal::Param) return stick(fail(err::InvalidParameters, "Invalid parameters: a marker has no value"));
        }
        // Values go into a copy, so the markers remain in parsed_ for the next run with other
        // values.
        Statement run = parsed_;
        if (Select *s = std::get_if<Select>(&run); s && s->where) substitute(*s->where);
        Server::instance().execute(*session_, run, result);
        affectedOnce_ = result.status.ok() ? result.affected : 0;
        affected_ += affectedOnce_;
        return stick(result.status);
    }
    // One row without a timestamp refuses the whole batch, for every table in it; the flag is
    // cleared with the rows.
    if (nullTimestamp_) {
        batch_.clear();
        batchIndex_.clear();
        nullTimestamp_ = false;
        return stick(fail(answersAs332() ? err::ServerInvalidMessage : err::PrimaryKeyNull));
    }
    std::vector<BoundWrite> writes;
    for (BoundWrite &w : batch_) {
        // Tables that were named but received no rows are left out of the write.
        if (!w.rows.rows.empty()) writes.push_back(std::move(w));
    }
    // Emptied before the write, so rows of a failed one are not sent again; the next bind makes a
    // new entry through needShape.
    batch_.clear();
    batchIndex_.clear();
    Server::instance().writeBound(*session_, writes, result);
    // affectedOnce_ counts this run alone, affected_ adds up all runs. A failed run counts as 0:
    // after runs of 3 rows, a failure and 2 rows, affected_ has grown by 5.
    affectedOnce_ = result.status.ok() ? result.affected : 0;
    affected_ += affectedOnce_;
    return stick(result.status);
}

Status Prepared::paramCount(int &out)
{
    // A failure here sticks on 3.3.2; the 3.3.6 line keeps the statement as it was.
    const Status before = failure_;
    Status st = step(Step::FetchFields);
    if (st.ok()) st = needShape();
    if (!st.ok()) {
        if (answersAs332()) return stick(st);
        failure_ = before;
        return st;
    }
    // For an INSERT these are the column values only; tag markers and a marker for the table name
    // are not counted.
    out = kind_ == Kind::Insert ? static_cast<int>(given_) : params_;
    return Status::success();
}

Status Prepared::param(int index, int &type, int &bytes)
{
    const Status before = failure_;
    // The kind is tested twice because it is known only once the statement has been read, which
    // needShape may do just now.
    Status st = kind_ == Kind::Query ? apiError() : step(Step::FetchFields);
    if (st.ok()) st = needShape();
    if (st.ok() && kind_ == Kind::Query) st = apiError();
    if (st.ok() && (index < 0 || static_cast<std::size_t>(index) >= given_)) st = fail(err::InvalidParameters);
    if (!st.ok()) {
        if (answersAs332()) return stick(st);
        failure_ = before;
        return st;
    }
    const Schema &cols = *shape_.columns;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        // Walks valueOf_ backwards, from the marker's index to the column it fills.
        if (valueOf_[i] != index) continue;
        // What a value of the column takes, as the real client's field list gives it: a text
        // column its length and 2 bytes of it (NCHAR 4 bytes a character).
        const Field &f = cols.fields[i];
        type = static_cast<int>(f.type);
        // VARCHAR(20) gives 22 and NCHAR(10) gives 42.
        bytes = f.type == ColType::NChar ? f.length * 4 + 2 : isText(f.type) ? f.length + 2 : f.bytes();
        return Status::success();
    }
    return fail(err::InvalidParameters);
}

Status Prepared::fields(bool tags, std::vector<TAOS_FIELD_E> &out)
{
    // A failure here never sticks, on either version.
    const Status before = failure_;
    Status st = kind_ == Kind::Query ? apiError() : step(Step::FetchFields);
    if (st.ok()) st = needShape();
    if (st.ok() && kind_ == Kind::Query) st = apiError();
    if (st.ok() && tags && !shape_.tags) st = apiError(); // a normal table has no tags
    if (!st.ok()) {
        // Undoes what step() may have stored, so asking for fields at a wrong time does not spoil
        // the statement.
        failure_ = before;
        return st;
    }
    out.clear();
    auto add = [&](const Field &f) {
        TAOS_FIELD_E e{};
        // e starts zeroed and the last byte is not written, so the name stays terminated even when
        // it is cut.
        std::strncpy(e.name, f.name.c_str(), sizeof e.name - 1);
        e.type = static_cast<int8_t>(f.type);
        // Unlike in param(), JSON is left out of the text rule and reports its field's own size.
        e.bytes = f.type == ColType::NChar ? f.length * 4 + 2 : isText(f.type) && f.type != ColType::Json ? f.length + 2 : f.bytes();
        out.push_back(e);
    };
    if (tags) {
        // The tags of the statement's TAGS clause; a child table named without one binds none.
        if (!target_->autoCreate) return Status::success();
        const Schema &schema = *shape_.tags;
        if (target_->tagNames.empty()) {
            for (const Field &f : schema.fields) add(f);
        } else {
            // Named tags are listed in the order of the clause, which is the order setTags
            // expects, not in schema order.
            for (const std::string &n : target_->tagNames) {
                for (const Field &f : schema.fields)
                    if (f.name == n) add(f);
            }
        }
    } else {
        const Schema &cols = *shape_.columns;
        // The outer loop runs over the markers so that fields come in bind order: INSERT ... (ts,
        // b, a) lists ts, b, a even if the table has a before b.
        for (std::size_t k = 0; k < given_; ++k) {
            for (std::size_t i = 0; i < cols.size(); ++i)
                if (valueOf_[i] == static_cast<int>(k)) add(cols.fields[i]);
        }
    }
    // The first field, a timestamp, says its precision.
    if (!out.empty() && out.front().type == TSDB_DATA_TYPE_TIMESTAMP) out.front().precision = static_cast<uint8_t>(shape_.precision);
    return Status::success();
}

} // namespace taosemb
