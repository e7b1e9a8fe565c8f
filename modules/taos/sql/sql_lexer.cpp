// Hand-written lexer over the raw statement bytes.
#include "sql/sql_lexer.h"

namespace taosemb {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Letters are ASCII only, whatever the locale, so a byte of 0x80 or above starts no bare name and
// ends up as the unexpected character error.
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }

// Covers the bytes from up to, but not including, to. Quoted tokens pass a from beyond the opening
// quote and then set pos back to it.
Token make(Tok k, std::string_view s, std::size_t from, std::size_t to)
{
    Token t;
    t.kind = k;
    t.text = s.substr(from, to - from);
    t.pos = from;
    return t;
}

// text is a view of reason, not a copy, so callers pass string literals, which outlive the token.
Token error(std::string_view reason, std::size_t pos)
{
    Token t;
    t.kind = Tok::Error;
    t.text = reason;
    t.pos = pos;
    return t;
}

} // namespace

Token Lexer::next()
{
    const std::size_t n = s_.size();
    // Blanks and comments may alternate, so after a comment the blanks are skipped again,
    // beginning with the newline it stopped at.
    for (;;) {
        while (i_ < n && isSpace(s_[i_])) ++i_;
        // "-- comment" to the end of the line
        if (i_ + 1 < n && s_[i_] == '-' && s_[i_ + 1] == '-') {
            while (i_ < n && s_[i_] != '\n') ++i_;
            continue;
        }
        break;
    }
    if (i_ >= n) {
        // A default Token has kind End. i_ stays where it is, so further calls give End again.
        Token t;
        t.pos = n;
        return t;
    }
    const std::size_t start = i_;
    const char c = s_[i_];

    if (isIdentStart(c)) {
        while (i_ < n && isIdentChar(s_[i_])) ++i_;
        return make(Tok::Ident, s_, start, i_);
    }
    if (isDigit(c) || (c == '.' && i_ + 1 < n && isDigit(s_[i_ + 1]))) {
        bool decimal = false;
        while (i_ < n && isDigit(s_[i_])) ++i_;
        if (i_ < n && s_[i_] == '.') {
            decimal = true;
            ++i_;
            while (i_ < n && isDigit(s_[i_])) ++i_;
        }
        if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // j looks ahead so that i_ moves only when a digit follows: "1e+5" is one Decimal,
            // while in "1e+" i_ stays at the 'e' and the number is malformed.
            std::size_t j = i_ + 1;
            if (j < n && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < n && isDigit(s_[j])) {
                decimal = true;
                i_ = j;
                while (i_ < n && isDigit(s_[i_])) ++i_;
            }
        }
        if (i_ < n && isIdentChar(s_[i_])) {
            // "10s": a duration, one unit letter right after the digits.
            const char u = s_[i_];
            const bool unit = u == 'b' || u == 'u' || u == 'a' || u == 's' || u == 'm' || u == 'h' || u == 'd'
                              || u == 'w';
            // The letter must end the word and the number must be whole: "10s" passes, "10sec" and
            // "1.5s" are malformed.
            if (!decimal && unit && (i_ + 1 >= n || !isIdentChar(s_[i_ + 1]))) {
                ++i_;
                return make(Tok::Duration, s_, start, i_);
            }
            while (i_ < n && isIdentChar(s_[i_])) ++i_;
            // Parser::insertValueTokenError compares this text literally, so the two must change
            // together.
            return error("malformed number", start);
        }
        return make(decimal ? Tok::Decimal : Tok::Integer, s_, start, i_);
    }
    if (c == '\'' || c == '"') {
        // As the real tokenizer reads a text: a backslash hides the byte after it, the quote
        // doubled is one quote; the escapes are resolved later (unescapeText).
        bool escaped = false;
        ++i_;
        while (i_ < n) {
            const char d = s_[i_];
            // Tested before the quote, so that an escaped quote does not end the text.
            if (d == '\\') {
                escaped = true;
                i_ += 2;
                continue;
            }
            if (d == c) {
                if (i_ + 1 < n && s_[i_ + 1] == c) {
                    escaped = true;
                    i_ += 2;
                    continue;
                }
                Token t = make(Tok::String, s_, start + 1, i_);
                t.pos = start; // the token starts at its quote
                t.escaped = escaped;
                t.doubleQuoted = c == '"';
                ++i_;
                return t;
            }
            ++i_;
        }
        // A backslash as the last byte has moved i_ to n + 1; this brings it back to the end.
        i_ = n;
        return error("unterminated string", start);
    }
    if (c == '`') {
        ++i_;
        while (i_ < n && s_[i_] != '`') ++i_;
        if (i_ >= n) return error("unterminated quoted name", start);
        Token t = make(Tok::Ident, s_, start + 1, i_);
        t.pos = start;
        // Keeps isKeyword from matching, so a back-quoted `select` stays a name. An empty pair of
        // back quotes gives an Ident with empty text, which the parser has to refuse.
        t.quoted = true;
        ++i_;
        return t;
    }
    // Consumed before it is known, so even an unexpected character moves the lexer on, and i_ is
    // already the end of a one-character token.
    ++i_;
    // Two-character comparison operators.
    if (i_ < n) {
        const char d = s_[i_];
        Tok two = Tok::End;
        // A '!' without '=' matches nothing here or in the switch and becomes an error.
        if ((c == '<' && d == '>') || (c == '!' && d == '=')) two = Tok::Ne;
        else if (c == '<' && d == '=') two = Tok::Le;
        else if (c == '>' && d == '=') two = Tok::Ge;
        if (two != Tok::End) {
            ++i_;
            return make(two, s_, start, i_);
        }
    }
    switch (c) {
    case '(': return make(Tok::LParen, s_, start, i_);
    case ')': return make(Tok::RParen, s_, start, i_);
    case ',': return make(Tok::Comma, s_, start, i_);
    case '.': return make(Tok::Dot, s_, start, i_);
    case ';': return make(Tok::Semicolon, s_, start, i_);
    case '*': return make(Tok::Star, s_, start, i_);
    case '+': return make(Tok::Plus, s_, start, i_);
    // Only a lone '-' gets here: in "1--2" the two dashes start a comment.
    case '-': return make(Tok::Minus, s_, start, i_);
    case '/': return make(Tok::Slash, s_, start, i_);
    case '%': return make(Tok::Percent, s_, start, i_);
    case '=': return make(Tok::Eq, s_, start, i_);
    case '<': return make(Tok::Lt, s_, start, i_);
    case '>': return make(Tok::Gt, s_, start, i_);
    case '?': return make(Tok::Question, s_, start, i_);
    default: break;
    }
    return error("unexpected character", start);
}

// Leaves i_ alone. The parser holds one token already read, so this shows what follows its current
// token.
char Lexer::peekChar() const
{
    std::size_t j = i_;
    while (j < s_.size() && isSpace(s_[j])) ++j;
    return j < s_.size() ? s_[j] : '\0';
}

bool isKeyword(const Token &t, std::string_view kw)
{
    // Equal sizes keep the index below within both texts. Only the token's letters are folded, so
    // kw must be in upper case.
    if (t.kind != Tok::Ident || t.quoted || t.text.size() != kw.size()) return false;
    for (std::size_t i = 0; i < kw.size(); ++i) {
        char c = t.text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kw[i]) return false;
    }
    return true;
}

std::string unescapeText(std::string_view s, char quote)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Only the text's own quote collapses: with quote ', two " in a row stay two.
        if (c == quote && i + 1 < s.size() && s[i + 1] == quote) {
            out += quote;
            ++i;
        } else if (c == '\\' && i + 1 < s.size()) {
            // Moving past the escaped byte keeps it from starting another escape: two backslashes
            // and an n give one backslash and an n, not a newline. A lone backslash at the very
            // end is copied as it is.
            const char e = s[++i];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            // Kept with their backslash: LIKE reads \% and \_, and \x is left as written.
            case '%':
            case '_':
            case 'x':
                out += '\\';
                out += e;
                break;
            default: out += e; break; // \\ \' \" and any other: the byte itself
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescapeString(const Token &t)
{
    if (!t.escaped) return std::string(t.text);
    return unescapeText(t.text, t.doubleQuoted ? '"' : '\'');
}

std::string describeToken(const Token &t)
{
    if (t.kind == Tok::End) return "end of statement";
    std::string_view text = t.text;
    const bool cut = text.size() > 32;
    if (cut) text = text.substr(0, 32);
    std::string out = "'";
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and would
    // print as '?'.
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (cut) out += "...";
    out += '\'';
    return out;
}

} // namespace taosemb
