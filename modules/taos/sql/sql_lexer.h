// Tokens of the SQL the server understands, read straight from the statement's bytes.
//
// The lexer never allocates: tokens are views into the statement text, which must outlive them.
// Unquoted identifiers double as keywords (compared case-insensitively by the parser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taosemb {

enum class Tok : uint8_t {
    End,
    Ident,      // name or keyword; quoted = back-quoted, text without the quotes
    Integer,    // digits only
    Decimal,    // digits with '.' and/or an exponent
    Duration,   // digits followed by one unit letter: b u a s m h d w ("10s")
    String,     // '...' or "..."; text without the quotes, escapes still in place when escaped
    LParen,
    RParen,
    Comma,
    Dot,
    Semicolon,
    Star,
    Plus,
    Minus,
    Slash,
    Percent,
    Eq,         // =
    Ne,         // <> or !=
    Lt,
    Le,
    Gt,
    Ge,
    Question,   // ? (a parameter marker of a prepared statement)
    Error,      // text holds the reason
};

struct Token {
    Tok kind = Tok::End;
    bool quoted = false;  // Ident: back-quoted
    bool escaped = false; // String: contains its quote doubled or backslash escapes
    bool doubleQuoted = false; // String: written "..." (its doubled quote is "")
    std::string_view text;
    std::size_t pos = 0;  // byte offset in the statement
};

class Lexer {
public:
    explicit Lexer(std::string_view sql) : s_(sql) {}

    Token next();
    std::size_t offset() const { return i_; }
    // The first character after the blanks that follow the last token, '\0' at the end: tells a
    // function call "count (" from a name.
    char peekChar() const;

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Case-insensitive match of an unquoted identifier against an upper-case keyword.
bool isKeyword(const Token &t, std::string_view upperKeyword);

// A text between its quotes with the escapes resolved as the real parser resolves them: the quote
// doubled gives one; \n \t \r their control characters; \% \_ and \x stay as written (LIKE reads
// the first two, \x is no escape there); a backslash before any other byte gives that byte
// (\\ \' \" \0 \y: \ ' " 0 y).
std::string unescapeText(std::string_view text, char quote);
std::string unescapeString(const Token &t);

// Short printable form of a token for error messages ("'WHERE'", "end of statement").
std::string describeToken(const Token &t);

} // namespace taosemb
