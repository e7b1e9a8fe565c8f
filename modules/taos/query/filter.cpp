// Binding WHERE conditions to a table's layout and testing rows against them.
#include "query/filter.h"

#include "query/values.h"
#include "base/version.h"
#include "sql/sql_parser.h"
#include "storage/convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace taosemb {

using Truth = uint8_t;
constexpr Truth kFalse = 0, kTrue = 1, kUnknown = 2;

namespace {


Truth not3(Truth t) { return t == kUnknown ? kUnknown : t == kTrue ? kFalse : kTrue; }
Truth and3(Truth a, Truth b) { return a == kFalse || b == kFalse ? kFalse : a == kUnknown || b == kUnknown ? kUnknown : kTrue; }

bool holds(CompareOp op, int c)
{
    switch (op) {
    case CompareOp::Eq: return c == 0;
    case CompareOp::Ne: return c != 0;
    case CompareOp::Lt: return c < 0;
    case CompareOp::Le: return c <= 0;
    case CompareOp::Gt: return c > 0;
    case CompareOp::Ge: return c >= 0;
    }
    return false;
}

// Pattern elements of LIKE, two bytes each: a tag ('L' a literal byte, '_' any one, '%' any run),
// then the byte for 'L'. The text's escapes are resolved first, as for any text; then, as the real
// server matches, \% and \_ are the characters themselves and any other backslash is a backslash.
std::string compilePattern(const Literal &lit)
{
    std::string out;
    const std::string s = literalString(lit);
    auto literal = [&](char c) {
        out += 'L';
        out += c;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '%' || s[i + 1] == '_')) {
            literal(s[++i]);
        } else if (c == '%' || c == '_') {
            out += c;
            out += '\0';
        } else {
            literal(c);
        }
    }
    return out;
}

std::size_t charLength(std::string_view s, std::size_t at, bool characters)
{
    if (!characters) return 1;
    const unsigned char c = static_cast<unsigned char>(s[at]);
    const std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - at);
}

// Wildcard matching that backtracks only to the last '%', so it takes at most
// |pattern| x |text| steps whatever the input.
bool likeMatches(std::string_view pattern, std::string_view s, bool characters)
{
    const std::size_t m = pattern.size() / 2;
    std::size_t p = 0, i = 0;
    std::size_t starP = SIZE_MAX, starI = 0;
    while (i < s.size()) {
        const char tag = p < m ? pattern[2 * p] : '\0';
        if (tag == '_' || (tag == 'L' && pattern[2 * p + 1] == s[i])) {
            i += tag == '_' ? charLength(s, i, characters) : 1;
            ++p;
        } else if (tag == '%') {
            starP = p++;
            starI = i;
        } else if (starP != SIZE_MAX) {
            p = starP + 1;
            starI += charLength(s, starI, characters);
            i = starI;
        } else {
            return false;
        }
    }
    while (p < m && pattern[2 * p] == '%') ++p;
    return p == m;
}

// A text compared with a number, read as the real server reads it: an integer's leading
// digits (after blanks and a sign; "5abc" is 5, "1.5" 1, "abc" 0), beyond 64 bits the nearest
// end; or, compared with a real, a real as strtod reads one ("1e2", "0x10" included), 0 when
// nothing is a number. Independent of the process's locale.
Value textAsNumber(std::string_view s, bool real)
{
    std::size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || (s[at] >= '\t' && s[at] <= '\r'))) ++at;
    const bool negative = at < s.size() && s[at] == '-';
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    const char *b = s.data() + at, *e = s.data() + s.size();
    if (real) {
        double d = 0;
        const bool hex = e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X');
        const auto r = hex ? std::from_chars(b + 2, e, d, std::chars_format::hex) : std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) d = std::numeric_limits<double>::infinity();
        else if (r.ec != std::errc()) d = 0;
        return Value::real(negative ? -d : d);
    }
    uint64_t magnitude = 0;
    const auto r = std::from_chars(b, e, magnitude);
    if (r.ec == std::errc::result_out_of_range) magnitude = UINT64_MAX;
    if (negative) {
        const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
        return Value::signedInt(magnitude >= limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude));
    }
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return Value::unsignedInt(magnitude);
    return Value::signedInt(int64_t(magnitude));
}

} // namespace

// Builds a filter's nodes from an expression tree.
struct FilterBinder {
    Filter &f;
    const Schema &columns;
    const Schema *tags;
    Precision precision;
    bool textIn = false; // binding a value of an IN list

    using Operand = Filter::Operand;

    static Status columnError(const std::string &name) { return fail(err::InvalidColumn, "Invalid column name: " + name); }

    // An operand that names something: a column, a tag or tbname.
    Status resolve(const Expr &e, Operand &out)
    {
        if (e.kind == Expr::TableName) {
            out.kind = Operand::TableName;
            out.type = ColType::VarChar;
            return Status::success();
        }
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns.fields[i].name == e.name) {
                out.kind = Operand::Column;
                out.type = columns.fields[i].type;
                out.index = static_cast<uint32_t>(i);
                return Status::success();
            }
        }
        for (std::size_t i = 0; tags && i < tags->size(); ++i) {
            if (tags->fields[i].name == e.name) {
                out.kind = Operand::Tag;
                out.type = tags->fields[i].type;
                out.index = static_cast<uint32_t>(i);
                return Status::success();
            }
        }
        return columnError(e.name);
    }

    Status badValue(const Literal &lit, const std::string &against)
    {
        return fail(err::InvalidValue, "invalid value " + describeLiteral(lit) + " to compare with " + against);
    }

    // A literal as a constant of the kind `target` is compared as; ColType::Null: as it is.
    Status constant(const Literal &lit, ColType target, const std::string &against, Operand &out)
    {
        out.kind = Operand::Constant;
        const ValueClass want = target == ColType::Null ? ValueClass::Other : valueClass(target);
        if (lit.kind == Literal::Null) {
            out.null = true;
            out.type = target;
            return Status::success();
        }
        // A number against a text: the text is read as a number when rows are tested (see
        // textAsNumber). 3.3.2.0 compares an IN list's numbers with a text as the texts they are.
        if (want == ValueClass::Text && lit.kind != Literal::String && !(textIn && answersAs332()))
            return constant(lit, ColType::Null, against, out);
        // A text against a number stays a text too, read as a number the same way.
        const bool textAgainstNumber = want == ValueClass::Number && target != ColType::Timestamp
                                       && lit.kind == Literal::String;
        if (target == ColType::Geometry && lit.kind == Literal::String) {
            // A geometry compares with a geometry's text by its binary form.
            std::string wkb;
            if (!geometryFromText(literalString(lit), wkb)) return badValue(lit, against);
            out.type = ColType::VarChar;
            out.index = static_cast<uint32_t>(f.texts_.size());
            f.texts_.push_back(std::move(wkb));
            return Status::success();
        }
        if (want == ValueClass::Text || textAgainstNumber || (want == ValueClass::Other && lit.kind == Literal::String)) {
            if (lit.kind != Literal::String && lit.kind != Literal::Integer && lit.kind != Literal::Decimal)
                return badValue(lit, against);
            out.type = ColType::VarChar;
            out.index = static_cast<uint32_t>(f.texts_.size());
            f.texts_.push_back(lit.kind == Literal::String ? literalString(lit)
                                                           : (lit.negative ? "-" : "") + std::string(lit.text));
            return Status::success();
        }
        if (want == ValueClass::Other && target != ColType::Null) return badValue(lit, against);
        if (lit.kind == Literal::Now || (target == ColType::Timestamp && lit.kind == Literal::String)) {
            int64_t ts = 0;
            if (lit.kind == Literal::Now) {
                out.kind = Operand::Now;
                out.type = ColType::Timestamp;
                if (!nowOffset(lit, precision, out.i)) return fail(err::InvalidValue, "time offset out of range");
                return Status::success();
            }
            if (lit.escaped || !parseDateTime(lit.text, precision, ts)) return fail(err::InvalidTimestampFormat);
            out.type = ColType::Timestamp;
            out.i = ts;
            return Status::success();
        }
        // A number beyond 64 bits or a double's range compares with nothing as it was written.
        if (lit.overflow) return fail(err::ValueOutOfRange, "Value out of range: " + describeLiteral(lit));
        switch (lit.kind) {
        case Literal::Integer:
            // Below the smallest BIGINT no 64-bit type holds the value: refused as beyond 64 bits
            // are, rather than wrapped around to a large positive number.
            if (lit.negative && lit.magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
                return fail(err::ValueOutOfRange, "Value out of range: " + describeLiteral(lit));
            if (!lit.negative && lit.magnitude > uint64_t(std::numeric_limits<int64_t>::max())) {
                out.type = ColType::UBigInt;
                out.u = lit.magnitude;
            } else {
                out.type = ColType::BigInt;
                out.i = lit.negative ? static_cast<int64_t>(0 - lit.magnitude) : static_cast<int64_t>(lit.magnitude);
            }
            return Status::success();
        case Literal::Decimal:
            out.type = ColType::Double;
            out.d = lit.decimal;
            return Status::success();
        case Literal::Bool:
            out.type = ColType::Bool;
            out.i = lit.boolean ? 1 : 0;
            return Status::success();
        default: return badValue(lit, against);
        }
    }

    // A text and a number compare, the text read as a number; not a text with a timestamp.
    static bool textWithNumber(ColType a, ColType b)
    {
        auto number = [](ColType t) { return valueClass(t) == ValueClass::Number && t != ColType::Timestamp; };
        return (valueClass(a) == ValueClass::Text && number(b)) || (number(a) && valueClass(b) == ValueClass::Text);
    }

    std::string describe(const Operand &o)
    {
        switch (o.kind) {
        case Operand::Column: return "column '" + columns.fields[o.index].name + "' (" + typeName(o.type) + ")";
        case Operand::Tag: return "tag '" + tags->fields[o.index].name + "' (" + typeName(o.type) + ")";
        case Operand::TableName: return "tbname";
        default: return "a value";
        }
    }

    // Operands of a node: the first names what the others are converted to.
    Status operands(const std::vector<Expr> &args, std::size_t count, Filter::Node &node)
    {
        node.operands.resize(count);
        const bool leftNamed = args[0].kind != Expr::Value;
        const std::size_t named = leftNamed ? 0 : (count == 2 && args[1].kind != Expr::Value ? 1 : SIZE_MAX);
        ColType target = ColType::Null;
        std::string against;
        if (named != SIZE_MAX) {
            Status st = resolve(args[named], node.operands[named]);
            if (!st.ok()) return st;
            target = node.operands[named].type;
            against = describe(node.operands[named]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (i == named) continue;
            Status st;
            if (args[i].kind == Expr::Value) {
                textIn = node.kind == Expr::In;
                st = constant(args[i].value, target, against, node.operands[i]);
                textIn = false;
            } else {
                st = resolve(args[i], node.operands[i]);
                if (st.ok() && valueClass(node.operands[i].type) != valueClass(target)
                    && !textWithNumber(node.operands[i].type, target))
                    st = fail(err::InvalidValue, "cannot compare " + describe(node.operands[i]) + " with " + against);
            }
            if (!st.ok()) return st;
        }
        // 3.3.2.0 reads an NCHAR as a real when it compares it with any number.
        for (const Operand &o : node.operands) {
            if (answersAs332() && o.type == ColType::NChar && o.kind != Operand::Constant) node.realText = true;
        }
        // Any column may be NULL; a geometry equals (or not) a geometry's text.
        const bool geometryEquality = node.kind == Expr::Compare && (node.op == CompareOp::Eq || node.op == CompareOp::Ne)
                                      && target == ColType::Geometry && args[1 - named].kind == Expr::Value;
        for (const Operand &o : node.operands) {
            if (node.kind == Expr::IsNull || geometryEquality) break;
            if (!o.null && valueClass(o.type) == ValueClass::Other)
                return fail(err::Unsupported, "a condition on " + describe(o) + " is not supported by the embedded library");
        }
        if (named == SIZE_MAX) {
            // Only values: they must be of one kind.
            for (const Operand &o : node.operands) {
                if (!o.null && !node.operands[0].null && valueClass(o.type) != valueClass(node.operands[0].type))
                    return fail(err::InvalidValue, "cannot compare a number with a text");
            }
        }
        return Status::success();
    }

    Status add(const Expr &e, uint32_t &index)
    {
        index = static_cast<uint32_t>(f.nodes_.size());
        f.nodes_.emplace_back();
        Filter::Node node;
        node.kind = e.kind;
        node.op = e.op;
        node.negated = e.negated;
        Status st;
        switch (e.kind) {
        case Expr::And:
        case Expr::Or:
        case Expr::Not:
            for (const Expr &a : e.args) {
                uint32_t child = 0;
                st = add(a, child);
                if (!st.ok()) return st;
                node.children.push_back(child);
            }
            break;
        case Expr::Compare: st = operands(e.args, 2, node); break;
        case Expr::Between: st = operands(e.args, 3, node); break;
        case Expr::In: st = operands(e.args, e.args.size(), node); break;
        case Expr::IsNull: st = operands(e.args, 1, node); break;
        case Expr::Like: {
            if (e.args[0].kind == Expr::Value) return fail(err::InvalidValue, "LIKE needs a column, tag or tbname on its left");
            node.operands.resize(2);
            st = resolve(e.args[0], node.operands[0]);
            if (!st.ok()) return st;
            const Operand &left = node.operands[0];
            // A pattern on anything but a text, or a pattern that is not a quoted text.
            if (valueClass(left.type) != ValueClass::Text || e.args[1].value.kind != Literal::String)
                return fail(err::InvalidOperation);
            node.characters = left.type == ColType::NChar || left.kind == Operand::TableName;
            node.operands[1].kind = Operand::Constant;
            node.operands[1].type = ColType::VarChar;
            node.operands[1].index = static_cast<uint32_t>(f.texts_.size());
            f.texts_.push_back(compilePattern(e.args[1].value));
            break;
        }
        default: return fail(err::Unsupported, "this expression is not supported by the embedded library in a condition");
        }
        if (!st.ok()) return st;
        f.nodes_[index] = std::move(node);
        return Status::success();
    }
};

Status Filter::bind(const Expr &condition, const Schema &columns, const Schema *tags, Precision precision, Filter &out)
{
    Filter f;
    f.columnTypes_ = columns.types;
    if (tags) f.tagTypes_ = tags->types;
    f.fixedColumns_ = fixedPrefix(columns.types);
    f.fixedTags_ = fixedPrefix(f.tagTypes_);
    FilterBinder b{f, columns, tags, precision};
    uint32_t root = 0;
    Status st = b.add(condition, root);
    if (!st.ok()) return st;
    out = std::move(f);
    return Status::success();
}

bool Filter::matches(const Row &r) const
{
    return nodes_.empty() || eval(0, r) == kTrue;
}

Truth Filter::eval(uint32_t index, const Row &r) const
{
    const Node &n = nodes_[index];
    auto value = [&](const Operand &o) {
        switch (o.kind) {
        case Operand::Column: return slotValue(columnTypes_, fixedColumns_, r.row, o.index);
        case Operand::Tag:
            if (!r.tags) return Value{};
            return slotValue(tagTypes_, fixedTags_, r.tags, o.index);
        case Operand::TableName: return Value::text(r.table);
        case Operand::Now: return Value::signedInt(r.now + o.i);
        case Operand::Constant: break;
        }
        if (o.null) return Value{};
        switch (o.type) {
        case ColType::VarChar: return Value::text(texts_[o.index]);
        case ColType::UBigInt: return Value::unsignedInt(o.u);
        case ColType::Double: return Value::real(o.d);
        default: return Value::signedInt(o.i);
        }
    };
    auto compare = [&n](Value a, Value b, CompareOp op) -> Truth {
        if (a.null || b.null) return kUnknown;
        if ((a.kind == Value::Text) != (b.kind == Value::Text)) {
            Value &t = a.kind == Value::Text ? a : b;
            const Value &number = a.kind == Value::Text ? b : a;
            t = textAsNumber(t.s, number.kind == Value::Real || n.realText);
        }
        const int c = compareValues(a, b);
        if (c == kIncomparable) return kUnknown;
        return holds(op, c) ? kTrue : kFalse;
    };
    switch (n.kind) {
    case Expr::And:
    case Expr::Or: {
        // One false operand decides an AND, one true operand an OR; else unknown wins over the rest.
        const Truth decisive = n.kind == Expr::And ? kFalse : kTrue;
        Truth t = not3(decisive);
        for (uint32_t c : n.children) {
            const Truth x = eval(c, r);
            if (x == decisive) return x;
            if (x == kUnknown) t = kUnknown;
        }
        return t;
    }
    case Expr::Not: return not3(eval(n.children[0], r));
    case Expr::Compare: return compare(value(n.operands[0]), value(n.operands[1]), n.op);
    case Expr::Between: {
        const Value v = value(n.operands[0]);
        const Truth t = and3(compare(v, value(n.operands[1]), CompareOp::Ge), compare(v, value(n.operands[2]), CompareOp::Le));
        return n.negated ? not3(t) : t;
    }
    case Expr::In: {
        const Value v = value(n.operands[0]);
        Truth t = kFalse;
        if (v.null) {
            t = kUnknown;
        } else {
            for (std::size_t i = 1; i < n.operands.size() && t != kTrue; ++i) {
                const Truth x = compare(v, value(n.operands[i]), CompareOp::Eq);
                if (x != kFalse) t = x;
            }
        }
        return n.negated ? not3(t) : t;
    }
    case Expr::Like: {
        const Value v = value(n.operands[0]);
        if (v.null) return kUnknown;
        const bool m = likeMatches(texts_[n.operands[1].index], v.s, n.characters);
        return m != n.negated ? kTrue : kFalse;
    }
    case Expr::IsNull: return value(n.operands[0]).null != n.negated ? kTrue : kFalse;
    default: return kUnknown;
    }
}

} // namespace taosemb
