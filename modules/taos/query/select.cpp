// Running SELECT: the select list bound to the table, rows filtered, ordered, limited, projected
// or aggregated.
#include "query/select.h"

#include "query/filter.h"
#include "query/values.h"
#include "storage/convert.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace taosemb {

namespace {

// Bytes of the tbname column, as the real server declares it.
constexpr int32_t kTableNameBytes = 270;

// Gives the position of the first field whose name is exactly equal, or -1. Callers must test for
// -1 before turning the result into an unsigned index.
int indexOf(const Schema &s, const std::string &name)
{
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (s.fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Gives the Unsupported error with one wording for constructs the binding code below declines to
// run, so the caller passes just the name of the construct.
Status notSupported(const std::string &construct)
{
    return fail(err::Unsupported, construct + " is not supported by the embedded library");
}

// LastRow differs from Last in how it treats NULL: Last passes over rows whose value is NULL,
// while LastRow keeps the latest row whatever it holds.
enum class Fn : uint8_t { Count, Sum, Avg, Min, Max, First, Last, LastRow };

// Sets fn only when it returns true; callers leave fn uninitialized and must not read it after
// false. The comparison is exact, so the name has to arrive in upper case.
bool functionNamed(const std::string &name, Fn &fn)
{
    static const struct {
        const char *name;
        Fn fn;
    } known[] = {{"COUNT", Fn::Count}, {"SUM", Fn::Sum},     {"AVG", Fn::Avg},   {"MIN", Fn::Min},
                 {"MAX", Fn::Max},     {"FIRST", Fn::First}, {"LAST", Fn::Last}, {"LAST_ROW", Fn::LastRow}};
    for (const auto &k : known) {
        if (name == k.name) {
            fn = k.fn;
            return true;
        }
    }
    return false;
}

// One output column.
struct Output {
    enum Kind : uint8_t { DataColumn, Tag, TableName, Aggregate } kind = DataColumn;
    std::size_t index = 0; // DataColumn, Tag: its index; Aggregate: into Plan::aggregates
    // LENGTH() of the value above (a scalar function, one value a row): its bytes, an NCHAR's
    // characters four bytes each as the real server counts them.
    bool length = false;
    bool nchar = false;
};

// The scalar functions this library runs beside plain columns.
bool isScalarFunction(const std::string &upperName) { return upperName == "LENGTH"; }

// One aggregate call as bound to a data column. It stays constant while rows are read; the running
// totals live in the AggState at the same position in the states vector.
struct Aggregate {
    Fn fn = Fn::Count;
    bool star = false;      // COUNT(*)
    std::size_t column = 0; // the data column it reads
    ColType type = ColType::Null;
    std::string name;       // the output column's
};

// What one aggregate has seen of a group.
struct AggState {
    // Rows seen for COUNT(*), otherwise values that were not NULL. SUM and AVG also use it to tell
    // a group with no values, which gives NULL, from a real sum of 0.
    int64_t count = 0;
    int64_t isum = 0;
    uint64_t usum = 0;
    // Every value summed is added here as a real, integers too. AVG divides this one, so an
    // average still comes out when the integer sum no longer fits in 64 bits.
    long double rsum = 0;
    // Stays set once an integer addition has wrapped. It is read at the end of the group, and
    // there only for SUM.
    bool overflow = false;
    // Points into the table's row store rather than at a copy, so the store must not change until
    // the group has been written.
    const uint64_t *row = nullptr; // MIN, MAX, FIRST, LAST, LAST_ROW: the row holding the value
    int64_t ts = 0;
    Value best;
};

// The bound select list. outputs and fields run in parallel, one field per output column, so code
// that adds to one must add to the other. An Output of kind Aggregate points into aggregates by
// index.
struct Plan {
    std::vector<Output> outputs;
    std::vector<Field> fields;
    std::vector<Aggregate> aggregates;
    bool aggregating = false;
};

// The real server's words for a function given arguments it does not take: "Invalid number of
// parameters : count", "Invalid parameter data type : sum".
Status badArgument(const Expr &function, int code, const char *what)
{
    std::string name = function.name;
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return fail(code, std::string(what) + " : " + name);
}

// The output type of an aggregate of a column of type t.
ColType resultType(Fn fn, ColType t)
{
    // Sums widen to the 64-bit type of the same family, so SUM of an INT is a BIGINT and SUM of a
    // FLOAT is a DOUBLE. MIN, MAX, FIRST, LAST and LAST_ROW hand back a stored value and therefore
    // keep the column's own type.
    switch (fn) {
    case Fn::Count: return ColType::BigInt;
    case Fn::Avg: return ColType::Double;
    case Fn::Sum:
        if (t == ColType::Float || t == ColType::Double) return ColType::Double;
        if (t == ColType::UTinyInt || t == ColType::USmallInt || t == ColType::UInt || t == ColType::UBigInt)
            return ColType::UBigInt;
        return ColType::BigInt;
    default: return t;
    }
}

// Bool and Timestamp are excluded by name, so SUM and AVG refuse them. MIN and MAX let Timestamp
// back in with a test of their own.
bool numeric(ColType t) { return valueClass(t) == ValueClass::Number && t != ColType::Bool && t != ColType::Timestamp; }

// Turns one aggregate call into plan entries. An unknown function is reported before a wrong
// argument count, and the count before the argument's type. FIRST, LAST and LAST_ROW of '*' add
// several outputs, so one select item may become many columns.
Status addAggregate(const SelectItem &item, const FromTable &from, Plan &plan)
{
    const Expr &f = item.expr;
    Fn fn;
    if (!functionNamed(f.name, fn)) return notSupported("the function " + f.name);
    if (f.args.size() != 1) return badArgument(f, err::FuncParamCount, "Invalid number of parameters");
    const Expr &arg = f.args.front();
    const Schema &columns = *from.columns;
    auto add = [&](Aggregate a, std::string name) {
        const Field &c = columns.fields[a.column];
        const ColType result = resultType(fn, a.type);
        a.name = name;
        // The declared length is kept only when the type is unchanged: MAX of an INT column copies
        // its length, while SUM of it becomes a BIGINT with length 0.
        plan.fields.push_back(Field{std::move(name), result, result == c.type ? c.length : 0});
        // The output's index is the size of aggregates before the push below, which is the place
        // the new aggregate is about to take. Swapping the two lines would make it point one too
        // far.
        plan.outputs.push_back(Output{Output::Aggregate, plan.aggregates.size()});
        plan.aggregates.push_back(std::move(a));
    };
    if (arg.kind == Expr::Star) {
        if (fn == Fn::Count) {
            // COUNT(*) reads no column. Column 0 is named only so that add() has a field to look
            // at; accumulate() tests star first and never touches it.
            add(Aggregate{fn, true, 0, columns.fields[0].type, {}}, item.alias.empty() ? item.text : item.alias);
            return Status::success();
        }
        if (fn != Fn::First && fn != Fn::Last && fn != Fn::LastRow)
            return badArgument(f, err::FuncParamType, "Invalid parameter data type");
        if (!item.alias.empty()) return notSupported("an alias of " + item.text);
        // One output column per data column, named as the real server names them: "first(ts)".
        std::string lower = f.name;
        for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // Each column becomes an aggregate of its own, so FIRST(*) and LAST(*) can combine values
        // of different rows when some are NULL. LAST_ROW(*) does not skip NULL, so its columns
        // come from the same row.
        for (std::size_t i = 0; i < columns.size(); ++i)
            add(Aggregate{fn, false, i, columns.fields[i].type, {}}, lower + "(" + columns.fields[i].name + ")");
        return Status::success();
    }
    if (arg.kind == Expr::TableName) return notSupported("an aggregate of tbname");
    if (arg.kind != Expr::Column) return notSupported("a function of anything but a column");
    const int i = indexOf(columns, arg.name);
    if (i < 0) {
        // A tag is a known name that cannot be aggregated, so it gets its own message instead of
        // being reported as an invalid column.
        if (from.tags && indexOf(*from.tags, arg.name) >= 0) return notSupported("an aggregate of a tag");
        return fail(err::InvalidColumn, "Invalid column name: " + arg.name);
    }
    const ColType t = columns.fields[i].type;
    // SUM and AVG need a number, MIN and MAX a number or a timestamp. COUNT, FIRST, LAST and
    // LAST_ROW never calculate with the value, so a column of any type will do.
    const bool ok = fn == Fn::Sum || fn == Fn::Avg ? numeric(t)
                    : fn == Fn::Min || fn == Fn::Max ? numeric(t) || t == ColType::Timestamp
                                                     : true;
    if (!ok) return badArgument(f, err::FuncParamType, "Invalid parameter data type");
    add(Aggregate{fn, false, static_cast<std::size_t>(i), t, {}}, item.alias.empty() ? item.text : item.alias);
    return Status::success();
}

// LENGTH(x) of a text column, tag or tbname: a BIGINT a row.
Status addLength(const SelectItem &item, const FromTable &from, Plan &plan)
{
    const Expr &f = item.expr;
    // LENGTH gives one value a row and an aggregate one value a group, so they cannot share a
    // select list. Emitter::group() relies on this and does not look at Output::length.
    if (plan.aggregating) return fail(err::NotSingleGroup);
    if (f.args.size() != 1) return badArgument(f, err::FuncParamCount, "Invalid number of parameters");
    const Expr &arg = f.args[0];
    Output o;
    o.length = true;
    if (arg.kind == Expr::TableName) {
        o.kind = Output::TableName;
    } else if (arg.kind == Expr::Column) {
        const Schema &columns = *from.columns;
        const int i = indexOf(columns, arg.name);
        // Tags are searched only when no data column has the name, so a column hides a tag of the
        // same name, as it does in a filter.
        const int t = i < 0 && from.tags ? indexOf(*from.tags, arg.name) : -1;
        if (i < 0 && t < 0) return fail(err::InvalidColumn, "Invalid column name: " + arg.name);
        const ColType type = i >= 0 ? columns.fields[i].type : from.tags->fields[t].type;
        if (!isText(type) || type == ColType::Json)
            return badArgument(f, err::FuncParamType, "Invalid parameter data type");
        o.kind = i >= 0 ? Output::DataColumn : Output::Tag;
        o.index = static_cast<std::size_t>(i >= 0 ? i : t);
        o.nchar = type == ColType::NChar;
    } else {
        return notSupported(item.text);
    }
    plan.outputs.push_back(o);
    plan.fields.push_back(Field{item.alias.empty() ? item.text : item.alias, ColType::BigInt, 0});
    return Status::success();
}

// Binds the select list to the table: the output columns, their fields and the aggregates.
Status plan(const Select &sel, const FromTable &from, Plan &out)
{
    const Schema &columns = *from.columns;
    // The whole list is scanned for an aggregate before any item is bound. In SELECT ts, COUNT(*)
    // the plain column comes first and must still be refused.
    for (const SelectItem &item : sel.items) {
        if (item.expr.kind == Expr::Function && !isScalarFunction(item.expr.name)) out.aggregating = true;
    }
    for (const SelectItem &item : sel.items) {
        const Expr &e = item.expr;
        const std::string &named = item.alias;
        switch (e.kind) {
        case Expr::Star:
            if (out.aggregating) return notSupported("'*' beside an aggregate function");
            for (std::size_t i = 0; i < columns.size(); ++i) {
                out.outputs.push_back(Output{Output::DataColumn, i});
                out.fields.push_back(columns.fields[i]);
            }
            // Tags join '*' only when a super table is read. A child table read by name also has
            // from.tags set, but its '*' gives the data columns alone.
            if (from.stable) {
                for (std::size_t i = 0; i < from.tags->size(); ++i) {
                    out.outputs.push_back(Output{Output::Tag, i});
                    out.fields.push_back(from.tags->fields[i]);
                }
            }
            break;
        case Expr::TableName:
            // Within PARTITION BY tbname every group is a single table, so its name is one value.
            // Without it a group may span tables and has no single name to give.
            if (out.aggregating && !sel.partitionByTable)
                return notSupported("tbname beside an aggregate function without PARTITION BY tbname");
            out.outputs.push_back(Output{Output::TableName, 0});
            out.fields.push_back(Field{named.empty() ? "tbname" : named, ColType::VarChar, kTableNameBytes});
            break;
        case Expr::Column: {
            const int i = indexOf(columns, e.name);
            const int t = i < 0 && from.tags ? indexOf(*from.tags, e.name) : -1;
            if (i < 0 && t < 0) return fail(err::InvalidColumn, "Invalid column name: " + e.name);
            // A data column varies inside a group and is refused. A tag has one value per table,
            // so it is allowed when each group is one table.
            if (out.aggregating && (i >= 0 || !sel.partitionByTable))
                return notSupported("a column beside an aggregate function");
            Field f = i >= 0 ? columns.fields[i] : from.tags->fields[t];
            if (!named.empty()) f.name = named;
            out.outputs.push_back(i >= 0 ? Output{Output::DataColumn, static_cast<std::size_t>(i)}
                                         : Output{Output::Tag, static_cast<std::size_t>(t)});
            out.fields.push_back(std::move(f));
            break;
        }
        case Expr::Function: {
            if (isScalarFunction(e.name)) {
                Status st = addLength(item, from, out);
                if (!st.ok()) return st;
                break;
            }
            Status st = addAggregate(item, from, out);
            if (!st.ok()) return st;
            break;
        }
        default: return notSupported("this select-list item");
        }
    }
    // These checks run after the items are bound, so an unknown column is reported ahead of an
    // unsupported clause. ORDER BY takes column 0 alone, because runSelect() sorts by the store's
    // timestamps and by nothing else.
    if (sel.order != Select::Order::None) {
        if (sel.orderBy != columns.fields[0].name) return notSupported("ORDER BY a column other than the timestamp");
        if (out.aggregating) return notSupported("ORDER BY with aggregate functions");
        if (sel.partitionByTable) return notSupported("ORDER BY with PARTITION BY");
    }
    if (sel.partitionByTable && sel.hasLimit) return notSupported("LIMIT with PARTITION BY");
    if (sel.distinct) {
        if (out.aggregating) return notSupported("DISTINCT with aggregate functions");
        if (sel.order != Select::Order::None) return notSupported("DISTINCT with ORDER BY");
        if (sel.partitionByTable) return notSupported("DISTINCT with PARTITION BY");
    }
    return Status::success();
}

// Writes output rows, honouring OFFSET and LIMIT.
class Emitter {
public:
    Emitter(const Select &sel, const Plan &plan, const Schema &columns, const Schema *tags, Block &out)
        : plan_(plan), columns_(columns), tags_(tags), out_(out), skip_(sel.offset),
          left_(sel.hasLimit ? sel.limit : std::numeric_limits<uint64_t>::max()), distinct_(sel.distinct)
    {
        // When the outputs are exactly the data columns in their stored order, the encoded row can
        // be copied whole. SELECT * of a plain table qualifies; the same columns in another order,
        // a LENGTH or an added tag forces project() to rebuild the row.
        copyRows_ = !plan.aggregating && plan.outputs.size() == columns.size();
        for (std::size_t i = 0; copyRows_ && i < plan.outputs.size(); ++i)
            copyRows_ = plan.outputs[i].kind == Output::DataColumn && !plan.outputs[i].length && plan.outputs[i].index == i;
    }

    // Lets the scan stop early. It turns true when the last row LIMIT allows has been written, and
    // is true from the start for LIMIT 0.
    bool full() const { return left_ == 0; }
    // The scan starts a new read of its table: the next row kept starts a block of the result.
    void startRead() { pendingBreak_ = true; }

    // One row of a table, projected onto the output columns.
    void row(const Table &t, const RowStore &store, std::size_t i)
    {
        // Without DISTINCT a row is counted before it is written, so skipped rows cost no copying.
        // With DISTINCT it must be encoded first, as only then is it known whether it is new.
        if (!distinct_ && !take()) return;
        const uint64_t *row = store.row(i);
        const std::size_t start = out_.words.size();
        out_.rows.push_back(start);
        if (copyRows_) {
            out_.words.insert(out_.words.end(), row, row + store.rowWordCount(i));
        } else {
            project(t, row);
        }
        if (distinct_) {
            // A row seen before, or one OFFSET skips, is taken back.
            const std::string key(reinterpret_cast<const char *>(out_.words.data() + start),
                                  (out_.words.size() - start) * sizeof(uint64_t));
            // Rows are compared by their encoded output words. take() comes last, so OFFSET and
            // LIMIT count distinct rows: with OFFSET 1 over A, A, B the first A is skipped, the
            // second is a repeat and B is written.
            if (left_ == 0 || !seen_.insert(key).second || !take()) {
                out_.words.resize(start);
                out_.rows.pop_back();
                return;
            }
        }
        // A break is the index of the row that opens a new block, so the first row of the result
        // makes none. The flag stays set through reads that keep no row, so several empty reads in
        // a row lead to one break.
        if (pendingBreak_ && out_.rows.size() > 1) out_.breaks.push_back(out_.rows.size() - 1);
        pendingBreak_ = false;
    }

    // The aggregates of one group.
    void group(const Table *t, const std::vector<AggState> &states)
    {
        if (!take()) return;
        out_.rows.push_back(out_.words.size());
        RowWriter w(out_.words);
        w.begin(plan_.outputs.size());
        for (const Output &o : plan_.outputs) {
            // plan() lets a tag or tbname stand beside an aggregate only with PARTITION BY tbname,
            // and in that case runSelect() passes the table. For the single group of all rows t is
            // null and this branch is not reached.
            if (o.kind != Output::Aggregate) {
                tableValue(w, *t, o);
                continue;
            }
            const Aggregate &a = plan_.aggregates[o.index];
            const AggState &s = states[o.index];
            switch (a.fn) {
            case Fn::Count: w.putFixed<int64_t>(s.count); break;
            case Fn::Sum:
                // SUM of no values is NULL, not 0. The order of these tests decides which total is
                // read: rsum for reals, usum for unsigned columns, isum for the rest.
                if (s.count == 0) w.putNull();
                else if (resultType(a.fn, a.type) == ColType::Double) w.putFixed(static_cast<double>(s.rsum));
                else if (resultType(a.fn, a.type) == ColType::UBigInt) w.putFixed(s.usum);
                else w.putFixed(s.isum);
                break;
            case Fn::Avg:
                if (s.count == 0) w.putNull();
                else w.putFixed(static_cast<double>(s.rsum / s.count));
                break;
            default:
                if (!s.row) {
                    w.putNull();
                } else {
                    // MIN, MAX, FIRST, LAST and LAST_ROW copy the slot of the kept row in its
                    // stored form. The NULL test matters for LAST_ROW, which may have kept a row
                    // whose value is NULL.
                    const uint64_t *slot = slotOf(columns_.types, 0, s.row, a.column);
                    w.copySlot(a.type, slot, slotIsNull(s.row, a.column));
                }
                break;
            }
        }
    }

private:
    // Counts one candidate row and tells whether to write it. With OFFSET 2 LIMIT 3 the first two
    // calls use up skip_ and return false, the next three return true, and later ones return false
    // because left_ is 0.
    bool take()
    {
        if (left_ == 0) return false;
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        --left_;
        return true;
    }

    // The output columns of a stored row.
    void project(const Table &t, const uint64_t *row)
    {
        // Slot positions are worked out once for the row and shared by all its outputs, since text
        // columns make them differ from row to row. lengthOf() also reads offsets_, so it must be
        // called after this step.
        offsets_.resize(columns_.size());
        slotOffsets(columns_.types.data(), columns_.size(), row, offsets_.data());
        RowWriter w(out_.words);
        w.begin(plan_.outputs.size());
        for (const Output &o : plan_.outputs) {
            if (o.length)
                lengthOf(w, t, row, o);
            else if (o.kind == Output::DataColumn)
                w.copySlot(columns_.types[o.index], row + offsets_[o.index], slotIsNull(row, o.index));
            else
                tableValue(w, t, o);
        }
    }

    void lengthOf(RowWriter &w, const Table &t, const uint64_t *row, const Output &o)
    {
        std::string_view text;
        if (o.kind == Output::TableName) {
            text = t.name;
        } else {
            const bool tag = o.kind == Output::Tag;
            const uint64_t *r = tag ? t.tagRow.data() : row;
            if (slotIsNull(r, o.index)) {
                w.putNull();
                return;
            }
            const uint64_t *slot = tag ? slotOf(tags_->types, 0, r, o.index) : row + offsets_[o.index];
            // The text starts two bytes into its slot, after the length that textLength() reads.
            // The view points into the stored row and is used before anything there can change.
            text = std::string_view(reinterpret_cast<const char *>(slot) + 2, textLength(slot));
        }
        int64_t n = static_cast<int64_t>(text.size());
        if (o.nchar) {
            n = 0;
            // Counts the bytes that start a UTF-8 character by leaving out continuation bytes,
            // those of the form 10xxxxxx. "aé" is three bytes but two characters, so its NCHAR
            // length is 8.
            for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            n *= 4;
        }
        w.putFixed<int64_t>(n);
    }

    // A tag or the table's name.
    void tableValue(RowWriter &w, const Table &t, const Output &o)
    {
        if (o.kind == Output::TableName) {
            w.putText(t.name.data(), t.name.size());
            return;
        }
        const uint64_t *tagRow = t.tagRow.data();
        w.copySlot(tags_->types[o.index], slotOf(tags_->types, 0, tagRow, o.index), slotIsNull(tagRow, o.index));
    }

    // The plan, schemas and block are held by reference or pointer, so they must outlive the
    // Emitter.
    const Plan &plan_;
    const Schema &columns_;
    const Schema *tags_;
    Block &out_;
    uint64_t skip_;
    uint64_t left_;
    bool copyRows_ = false;
    bool distinct_ = false;
    std::unordered_set<std::string> seen_; // DISTINCT: the rows given so far
    bool pendingBreak_ = false;
    // Scratch space for project(), kept as a member so that its memory is reused from row to row.
    std::vector<std::size_t> offsets_;
};

// Adds one row that passed the filter to one aggregate's state. It is called for each aggregate of
// each such row, in table order and then row order, and the tie rules below depend on that order.
void accumulate(const Aggregate &a, AggState &s, const Schema &columns, const uint64_t *row, int64_t ts)
{
    if (a.star) {
        ++s.count;
        return;
    }
    const Value v = slotValue(columns.types, 0, row, a.column);
    // FIRST keeps the earliest row, LAST and LAST_ROW the latest (the later table on a tie).
    auto keep = [&](bool better) {
        // The first candidate is kept whatever the comparison says, because s.ts and s.best still
        // hold their defaults then and mean nothing.
        if (s.row && !better) return;
        s.row = row;
        s.ts = ts;
        s.best = v;
    };
    // Handled ahead of the NULL test below, so that the latest row counts even when its value is
    // NULL.
    if (a.fn == Fn::LastRow) {
        keep(ts >= s.ts);
        return;
    }
    // NULL takes no part in the other aggregates: COUNT of a column leaves it out, and AVG of 2,
    // NULL and 4 is 3.
    if (v.null) return;
    ++s.count;
    switch (a.fn) {
    case Fn::Sum:
    case Fn::Avg:
        if (v.kind == Value::Real) {
            s.rsum += v.d;
        } else if (v.kind == Value::Unsigned) {
            s.rsum += v.u;
            // The builtin stores the wrapped sum and reports the overflow. Using |= keeps an
            // earlier overflow from being cleared by a later addition that fits.
            s.overflow |= __builtin_add_overflow(s.usum, v.u, &s.usum);
        } else {
            s.rsum += v.i;
            s.overflow |= __builtin_add_overflow(s.isum, v.i, &s.isum);
        }
        break;
    case Fn::Min: keep(compareValues(v, s.best) < 0); break;
    case Fn::Max: keep(compareValues(v, s.best) > 0); break;
    // The strict comparison leaves the row already kept in place on a tie, while the >= of LAST
    // lets the later one replace it.
    case Fn::First: keep(ts < s.ts); break;
    case Fn::Last: keep(ts >= s.ts); break;
    default: break;
    }
}

} // namespace

// Looks for a table first and then for a super table, so a table wins if both have the name.
// Exactly one of from.table and from.stable is set on success, and other code tells the two cases
// apart by that. A table that belongs to no super table leaves from.tags as it was.
Status findFrom(const Database &db, const std::string &name, FromTable &from)
{
    if (auto it = db.tables.find(name); it != db.tables.end()) {
        from.table = it->second;
        from.columns = from.table->columns.get();
        if (from.table->stable) from.tags = from.table->stable->tags.get();
    } else if (auto sit = db.stables.find(name); sit != db.stables.end()) {
        from.stable = sit->second;
        from.columns = from.stable->columns.get();
        from.tags = from.stable->tags.get();
    } else {
        return fail(err::TableNotExist, "Table does not exist: " + name);
    }
    return Status::success();
}

// Binds a select list of plain columns, tags, tbname and '*' to sources, one for each output
// field. Sources are appended, so the caller should pass an empty vector, and after an error it
// may hold part of the list. schema is set only on success.
Status projection(const Select &sel, const FromTable &from, bool withTags, std::vector<Source> &sources,
                  SchemaPtr &schema)
{
    const Schema &columns = *from.columns;
    std::vector<Field> fields;
    for (const SelectItem &item : sel.items) {
        if (item.expr.kind == Expr::Star) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                sources.push_back(Source{false, i});
                fields.push_back(columns.fields[i]);
            }
            // Tags are added to '*' only if the caller asks for them and the name is a super
            // table.
            for (std::size_t i = 0; withTags && from.stable && i < from.tags->size(); ++i) {
                sources.push_back(Source{true, i});
                fields.push_back(from.tags->fields[i]);
            }
            continue;
        }
        if (item.expr.kind == Expr::TableName) {
            Source src;
            src.tableName = true;
            sources.push_back(src);
            fields.push_back(Field{item.alias.empty() ? "tbname" : item.alias, ColType::VarChar, kTableNameBytes});
            continue;
        }
        if (item.expr.kind != Expr::Column) return notSupported(item.text + " here");
        const std::string &c = item.expr.name;
        const int i = indexOf(columns, c);
        const int t = i < 0 && from.tags ? indexOf(*from.tags, c) : -1;
        if (i < 0 && t < 0) return fail(err::InvalidColumn, "Invalid column name: " + c);
        sources.push_back(i >= 0 ? Source{false, static_cast<std::size_t>(i)} : Source{true, static_cast<std::size_t>(t)});
        fields.push_back(i >= 0 ? columns.fields[i] : from.tags->fields[t]);
        if (!item.alias.empty()) fields.back().name = item.alias;
    }
    schema = std::make_shared<Schema>(std::move(fields));
    return Status::success();
}

// Tells whether the sources are the data columns 0, 1, 2 and so on, complete and in order. For
// three columns, sources 0, 1, 2 pass; 1, 0, 2 fail, as does any list with a tag or tbname.
bool identity(const std::vector<Source> &sources, std::size_t columns)
{
    if (sources.size() != columns) return false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].tag || sources[i].tableName || sources[i].index != i) return false;
    }
    return true;
}

// Rows the real server's scan reads of a table at a time.
constexpr std::size_t kScanReadRows = 4096;

// Runs in a fixed order: find the table, bind the list, bind the condition, then read rows.
// Binding errors therefore appear even when there are no rows. out is assigned at the very end, so
// a failed statement leaves it untouched.
Status runSelect(const Database &db, const Select &sel, int64_t nowNs, Block &out)
{
    FromTable from;
    Status st = findFrom(db, sel.from.name, from);
    if (!st.ok()) return st;
    Plan p;
    st = plan(sel, from, p);
    if (!st.ok()) return st;
    const Precision precision = db.options.precision;
    Filter filter;
    if (sel.where) {
        st = Filter::bind(*sel.where, *from.columns, from.tags, precision, filter);
        if (!st.ok()) return st;
    }
    // NOW is worked out once for the statement, so every row is tested against the same moment.
    const int64_t now = TimeBase{nowNs, precision}.now();

    std::vector<const Table *> tables;
    if (from.table) {
        tables.push_back(from.table.get());
    } else {
        // The children's order in this list decides the order of rows without ORDER BY and which
        // row wins when timestamps tie.
        for (const std::string &c : from.stable->children) {
            auto ct = db.tables.find(c);
            if (ct != db.tables.end()) tables.push_back(ct->second.get());
        }
    }
    Block result;
    result.schema = std::make_shared<Schema>(p.fields);
    result.precision = precision;
    Emitter emit(sel, p, *from.columns, from.tags, result);
    auto passes = [&](const Table &t, std::size_t i) {
        // A table without tags passes null rather than the data pointer of an empty vector, as
        // Filter::Row expects.
        return filter.matches(Filter::Row{t.store.row(i), t.tagRow.empty() ? nullptr : t.tagRow.data(), t.name, now});
    };

    if (p.aggregating) {
        // One group of all rows, or with PARTITION BY tbname one per table that has rows.
        std::vector<AggState> states(p.aggregates.size());
        bool seen = false;
        // Closes a group: checks sums, writes the row, then resets the states for the next group.
        // The reset must follow emit.group(), which still reads the totals and the kept row
        // pointers.
        auto finish = [&](const Table *t) {
            for (std::size_t a = 0; a < p.aggregates.size(); ++a) {
                // A sum beyond 64 bits is refused rather than wrapped around.
                if (p.aggregates[a].fn == Fn::Sum && states[a].overflow)
                    return fail(err::ValueOutOfRange, "Value out of range: " + p.aggregates[a].name);
            }
            emit.group(t, states);
            states.assign(p.aggregates.size(), AggState{});
            seen = false;
            return Status::success();
        };
        for (const Table *t : tables) {
            for (std::size_t i = 0; i < t->store.size(); ++i) {
                if (!passes(*t, i)) continue;
                seen = true;
                for (std::size_t a = 0; a < p.aggregates.size(); ++a)
                    accumulate(p.aggregates[a], states[a], *from.columns, t->store.row(i), t->store.timestamp(i));
            }
            // A table in which no row passed the filter gives no group, not even for COUNT.
            if (sel.partitionByTable && seen) {
                st = finish(t);
                if (!st.ok()) return st;
            }
        }
        // Of no row at all, as on the real server, only a COUNT makes a row (of 0, the others NULL).
        const bool counted = std::any_of(p.aggregates.begin(), p.aggregates.end(),
                                         [](const Aggregate &a) { return a.fn == Fn::Count; });
        if (!sel.partitionByTable && (seen || counted)) {
            st = finish(nullptr);
            if (!st.ok()) return st;
        }
    } else if (sel.order == Select::Order::None || tables.size() == 1) {
        // With ORDER BY and a single table no sort is done: rows are read by index, forwards or
        // backwards, which relies on the store holding them in timestamp order.
        const bool descending = sel.order == Select::Order::Descending;
        for (const Table *t : tables) {
            const std::size_t n = t->store.size();
            for (std::size_t k = 0; k < n && !emit.full(); ++k) {
                // k counts rows scanned, not rows kept, so the filter does not move the read
                // boundaries. A table of 5000 rows is two reads, starting at k = 0 and k = 4096,
                // and every further table starts a read of its own.
                if (k % kScanReadRows == 0) emit.startRead();
                const std::size_t i = descending ? n - 1 - k : k;
                if (passes(*t, i)) emit.row(*t, t->store, i);
            }
        }
    } else {
        // Rows of several tables in timestamp order: ties keep the tables' order.
        struct Hit {
            int64_t ts;
            uint32_t table;
            std::size_t row;
        };
        // All matching rows are collected before any is written, since the last table may hold the
        // earliest timestamp. LIMIT can therefore cut short only the writing. A Hit stores
        // positions instead of row data, which keeps the sort cheap.
        std::vector<Hit> hits;
        for (std::size_t k = 0; k < tables.size(); ++k) {
            const Table &t = *tables[k];
            for (std::size_t i = 0; i < t.store.size(); ++i) {
                if (passes(t, i)) hits.push_back(Hit{t.store.timestamp(i), static_cast<uint32_t>(k), i});
            }
        }
        // Hits were gathered table by table, so a stable sort is needed to keep that order among
        // equal timestamps.
        std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.ts < b.ts; });
        if (sel.order == Select::Order::Descending) std::reverse(hits.begin(), hits.end());
        for (const Hit &h : hits) {
            if (emit.full()) break;
            emit.row(*tables[h.table], tables[h.table]->store, h.row);
        }
    }
    // The Emitter still refers to result, so nothing may be emitted after this move.
    out = std::move(result);
    return Status::success();
}

} // namespace taosemb
