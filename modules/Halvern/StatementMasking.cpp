#include "StatementMasking.h"

#include <algorithm>
#include <vector>

namespace HalvernInternal {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// A token of a statement, as far as the masking of passwords needs to tell them apart. Blanks
// and comments separate tokens and are no tokens themselves.
struct SqlToken
{
    enum Kind { Word, Literal, QuotedName, Semicolon, Other };
    Kind kind;
    int begin;
    int end; // one past the token's last character
};

// One past the closing quote of the quoted text that opens at i, or the end of sql when it is
// not closed. A doubled quote stands for itself; in literals a backslash escapes what follows.
// `certain` turns false where the server may see the text end elsewhere: it is not closed, or
// a name holds a doubled backtick (the server takes no escape in names).
int quotedEnd(const QString &sql, int i, bool &certain)
{
    const QChar quote = sql[i];
    const bool escapes = quote != QLatin1Char('`');
    const int n = sql.size();
    for (int j = i + 1; j < n; ++j) {
        const QChar c = sql[j];
        if (escapes && c == QLatin1Char('\\')) {
            ++j;
        } else if (c == quote) {
            if (j + 1 < n && sql[j + 1] == quote) {
                if (!escapes)
                    certain = false;
                ++j;
            } else {
                return j + 1;
            }
        }
    }
    certain = false;
    return n;
}

// The tokens of sql. `certain` turns false when the text holds something the server may split
// otherwise: an unclosed literal, name or comment, a doubled backtick in a name, or, outside
// literals and names, a character other than printable ASCII and blanks (a format character
// such as U+200B makes the statement's first word another one for the server).
std::vector<SqlToken> sqlTokens(const QString &sql, bool &certain)
{
    std::vector<SqlToken> tokens;
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c.unicode() > 0x7E || (c.unicode() < 0x20 && !c.isSpace()))
            certain = false;
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int close = sql.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0)
                certain = false;
            i = close < 0 ? n : close + 2;
            continue;
        }
        const int begin = i;
        SqlToken::Kind kind = SqlToken::Other;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            kind = SqlToken::Literal;
            i = quotedEnd(sql, i, certain);
        } else if (c == QLatin1Char('`')) {
            kind = SqlToken::QuotedName;
            i = quotedEnd(sql, i, certain);
        } else if (isWordChar(c)) {
            kind = SqlToken::Word;
            while (i < n && isWordChar(sql[i]))
                ++i;
        } else {
            kind = c == QLatin1Char(';') ? SqlToken::Semicolon : SqlToken::Other;
            ++i;
        }
        tokens.push_back({kind, begin, i});
    }
    return tokens;
}

// Keywords of CREATE USER and ALTER USER that may follow the user name.
bool isUserKeyword(const QString &word)
{
    for (const char *keyword : {"PASS", "ENABLE", "SYSINFO", "CREATEDB"})
        if (word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Where the first of the words CREATE, ALTER and USER begins in sql, when USER and one of the
// other two occur anywhere in it, in any case, whatever lies between them; -1 otherwise.
// Format characters (U+200B, U+00AD, ...) are passed over, also inside a word.
int userWordsAt(const QString &sql)
{
    QString folded;
    std::vector<int> at; // the index in sql of each character of folded
    folded.reserve(sql.size());
    at.reserve(size_t(sql.size()));
    for (int i = 0; i < sql.size(); ++i) {
        if (sql[i].category() == QChar::Other_Format)
            continue;
        folded += sql[i].toLower();
        at.push_back(i);
    }
    const int user = folded.indexOf(QLatin1String("user"));
    if (user < 0)
        return -1;
    int first = user;
    bool verb = false;
    for (const char *word : {"create", "alter"}) {
        const int found = folded.indexOf(QLatin1String(word));
        if (found >= 0) {
            verb = true;
            first = std::min(first, found);
        }
    }
    return verb ? at[size_t(first)] : -1;
}

bool containsWord(const QString &text, const QString &word)
{
    if (word.isEmpty())
        return false;
    for (int at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const int after = at + word.size();
        if ((at == 0 || !isWordChar(text[at - 1])) && (after >= text.size() || !isWordChar(text[after])))
            return true;
    }
    return false;
}

} // namespace

StatementForLines statementForLines(const QString &sql)
{
    StatementForLines out;
    // Most statements name no user at all.
    const int userWords = userWordsAt(sql);
    if (userWords < 0) {
        out.text = sql;
        return out;
    }
    bool certain = true;
    const std::vector<SqlToken> tokens = sqlTokens(sql, certain);
    if (!certain) {
        // Where a literal, name or comment ends is not known for sure, so neither is where a
        // password stands: nothing from the first of the words on is shown.
        out.text = sql.left(userWords) + QLatin1String("***");
        out.masked = true;
        out.withheld = true;
        return out;
    }
    // Copies, not views: the masking runs only for statements that name a user.
    auto text = [&](size_t k) { return sql.mid(tokens[k].begin, tokens[k].end - tokens[k].begin); };
    auto is = [&](size_t k, const char *word) {
        return tokens[k].kind == SqlToken::Word
            && text(k).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    auto addSecrets = [&](size_t k) {
        QString value = text(k);
        if (tokens[k].kind == SqlToken::Literal || tokens[k].kind == SqlToken::QuotedName)
            value = value.mid(1, value.size() > 1 ? value.size() - 2 : 0);
        out.secrets.insert(value);
        int w = 0;
        while (w < value.size()) {
            while (w < value.size() && !isWordChar(value[w]))
                ++w;
            const int start = w;
            while (w < value.size() && isWordChar(value[w]))
                ++w;
            if (w > start)
                out.secrets.insert(value.mid(start, w - start));
        }
    };

    int copied = 0; // sql[0, copied) has its place in out.text
    for (size_t first = 0; first < tokens.size();) {
        size_t end = first;
        while (end < tokens.size() && tokens[end].kind != SqlToken::Semicolon)
            ++end;
        if (end - first >= 2 && (is(first, "CREATE") || is(first, "ALTER")) && is(first + 1, "USER")) {
            out.masked = true;
            out.text += sql.mid(copied, tokens[first].begin - copied);
            out.text += text(first) + QLatin1Char(' ') + text(first + 1);
            size_t k = first + 2;
            if (k + 3 <= end && is(k, "IF") && is(k + 1, "NOT") && is(k + 2, "EXISTS")) {
                for (size_t last = k + 3; k < last; ++k)
                    out.text += QLatin1Char(' ') + text(k);
            }
            // The user name, unless it is one of the words masked below (a user named as its
            // own password).
            int nameAt = -1;
            int nameLength = 0;
            QString name;
            if (k < end && (tokens[k].kind == SqlToken::Word || tokens[k].kind == SqlToken::QuotedName)) {
                name = text(k);
                if (tokens[k].kind == SqlToken::QuotedName)
                    name = name.mid(1, name.size() - 2);
                out.text += QLatin1Char(' ');
                nameAt = out.text.size();
                nameLength = text(k).size();
                out.text += text(k++);
            }
            bool value = false; // the token after PASS is its value, whatever it looks like
            for (; k < end; ++k) {
                const bool keyword = !value && tokens[k].kind == SqlToken::Word && isUserKeyword(text(k));
                if (keyword) {
                    out.text += QLatin1Char(' ') + text(k);
                } else {
                    out.text += tokens[k].kind == SqlToken::Literal ? QLatin1String(" '***'")
                                                                    : QLatin1String(" ***");
                    addSecrets(k);
                }
                value = keyword && is(k, "PASS");
            }
            if (nameAt >= 0) {
                for (const QString &secret : std::as_const(out.secrets)) {
                    if (name.compare(secret, Qt::CaseInsensitive) == 0) {
                        out.text.replace(nameAt, nameLength, QLatin1String("***"));
                        break;
                    }
                }
            }
            // Blanks and comments up to the statement's end go too.
            copied = end < tokens.size() ? tokens[end].begin : sql.size();
        }
        first = end + 1;
    }
    out.text += sql.mid(copied);
    return out;
}

// The library's reason for a failed statement as the line may show it. The library builds it
// from the statement (syntax error near "<the statement from the offending token on>"), so
// for a masked statement it is cut before its first quote, and withheld when what is left
// still holds a masked word.
QByteArray reasonForLines(const char *reason, const StatementForLines &statement)
{
    if (!statement.masked)
        return QByteArray(reason ? reason : "");
    if (statement.withheld)
        return QByteArrayLiteral("***");
    QString text = QString::fromUtf8(reason ? reason : "");
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            text.truncate(i);
            break;
        }
    }
    text = text.trimmed();
    for (const QString &secret : statement.secrets)
        if (containsWord(text, secret))
            return QByteArrayLiteral("***");
    return text.toUtf8();
}

} // namespace HalvernInternal
