// Texts of the error codes.
#include "base/errors.h"
#include "base/version.h"

namespace taosemb {

// Maps error codes to fixed texts and builds the Status values that quote the part of a statement
// at fault. The fixed texts are string literals, so the pointer stays valid and must not be freed;
// an unlisted code gives null, which fail() replaces. The builders that quote a statement cut it
// first, then lower its case outside quotes, and put the piece into their own wording;
// insertValueError() leaves the case as written.
const char *errorText(int code)
{
    switch (code) {
    case err::Ok: return "success";
    case -1: return "fail";
    case err::ConnectFailed: return "Unable to establish connection";
    case err::OutOfMemory: return "Out of Memory";
    case err::InvalidParameters: return "Invalid parameters";
    case err::InvalidTimestampFormat: return "Invalid timestamp format";
    case err::InsertSyntax: return "Syntax error in SQL";
    case err::ValueOutOfRange: return "Value out of range";
    case err::NoPrivilege: return "Insufficient privilege for operation";
    case err::UserAlreadyExists: return "User already exists";
    case err::InvalidUser: return "Invalid user";
    case err::AuthFailure: return "Authentication failure";
    case err::StableAlreadyExists: return "STable already exists";
    case err::StableNotExist: return "STable not exist";
    case err::DbAlreadyExists: return "Database already exists";
    case err::InvalidDbName: return "Invalid database name";
    case err::InvalidInput: return "Invalid tsc input";
    case err::DbNameTooLong: return "Database name too long";
    case err::InvalidIdentifier: return "Invalid identifier name";
    case err::InvalidDbOption: return "Invalid option";
    case err::PasswordTooLong: return "Name or password too long";
    // The version is asked on each call, so the same code can give another text after
    // setServerVersion().
    case err::PasswordTooShort: return answersAs332() ? "Password can not be empty" : "Password too short or empty";
    case err::InvalidPassword: return "Invalid password";
    case err::OnlyOneJsonTag: return "Only one tag if there is a json tag";
    case err::FirstColumnTimestamp: return "First column must be timestamp";
    case err::OnlyTagJson: return "Only tag can be json type";
    case err::DbNotExist: return "Database not exist";
    case err::DbNotAvailable: return "Database not specified or available";
    case err::TopicAlreadyExists: return "Topic already exists";
    case err::TopicNotExist: return "Topic not exist";
    case err::ConsumerNotExist: return "Consumer not exist";
    case err::TopicSubscribed: return "Topic subscribed cannot be dropped";
    case err::TableAlreadyExists: return "Table already exists";
    case err::TimestampOutOfRange: return "Timestamp data out of range";
    case err::SyntaxError: return "Syntax error";
    case err::IncompleteSql: return "Incomplete SQL statement";
    case err::InvalidColumn: return "Invalid column name";
    case err::TableNotExist: return "Table does not exist";
    case err::DbNotSpecified: return "Database not specified";
    case err::DuplicatedColumn: return "Duplicated column names";
    case err::IllegalColumnCount: return "Illegal number of columns";
    case err::ValueTooLong: return "Value too long for column/tag";
    case err::Disconnected: return "Disconnected from service";
    case err::PermissionDenied: return "Permission denied or target object not exist";
    case err::TagsNotMatched: return "Tags number not matched";
    case err::InvalidTopicQuery: return "Invalid topic query";
    case err::TableInfoFailed: return "Fail to get table info";
    case err::InvalidOperation: return "Invalid operation";
    case err::StmtApiError: return "Stmt API usage error";
    case err::StmtTableNameNotSet: return "Stmt table name not set";
    case err::StmtBindNumber: return "bind number out of range or not match";
    case err::PrimaryKeyNull: return "Primary key column should not be null";
    case err::ServerInvalidMessage: return "Invalid message";
    case err::FuncParamCount: return "Invalid function para number";
    case err::NotSingleGroup: return "Not a single-group group function";
    case err::FuncParamType: return "Invalid function para type";
    case err::InvalidHandle: return "Invalid handle";
    case err::Unsupported: return "Not supported by the embedded library";
    case err::InjectedFailure: return "Injected failure";
    case err::InvalidValue: return "Invalid value";
    case err::InvalidSchema: return "Invalid table definition";
    case err::UsedByTopic: return "Topic must be dropped first";
    case err::ConsumerClosed: return "Consumer closed";
    case err::NoGroupId: return "malloc tmq element failed or group is empty";
    case err::NoCommittedOffset: return "No committed info";
    case err::InvalidMessage: return "Invalid message";
    case err::NeedAssignment: return "Assignment or poll interface need to be called first";
    case err::InvalidVgroup: return "VgId does not belong to this consumer";
    case err::OffsetOutOfRange: return "Offset out of range";
    case err::SnapshotError: return "Can not operate in snapshot mode";
    case err::ClientInternalError: return "Internal error";
    case err::AppError: return "Unexpected generic error";
    case err::TopicNotSubscribed: return "Topic does not belong to this consumer";
    case err::NotSubscribed: return "Invalid status, please subscribe topic first";
    default: return nullptr;
    }
}

// Walks a copy once, remembering which quote mark is open, if any; only the same mark closes it,
// so a " inside '...' is plain text. SELECT 'AbC' FROM T becomes select 'AbC' from t. No byte is
// added or removed, so a length limit applied before the call still holds after it.
std::string lowerOutsideQuotes(std::string_view text)
{
    std::string out(text);
    char quote = 0;
    for (char &c : out) {
        if (quote) {
            // A doubled mark closes here and opens again at the next byte, so 'A''B' keeps its
            // capitals. A quote left open keeps the rest as written.
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c >= 'A' && c <= 'Z') {
            // Only ASCII letters get here: the bytes of multi-byte UTF-8 characters fall outside A
            // to Z and pass unchanged, whatever the locale.
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

Status fail(int code)
{
    const char *text = errorText(code);
    // A std::string must not be built from null, so an unlisted code gets a text here and keeps
    // its number.
    return Status{code, text ? text : "Unknown error"};
}

namespace {

// At most max bytes of sql from pos, never ending inside a UTF-8 sequence.
std::string_view tail(std::string_view sql, std::size_t pos, std::size_t max)
{
    // substr() throws when pos is past the end; clamped, such a pos gives an empty tail.
    if (pos > sql.size()) pos = sql.size();
    std::string_view t = sql.substr(pos);
    if (t.size() <= max) return t;
    // t is longer than max here, so t[n] exists: it is the first byte left out. While that byte
    // continues a character, the cut moves back. With max 63 and a three-byte character at bytes
    // 62 to 64, t[63] is a continuation byte and t[62] is not, so 62 bytes are kept.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    return t.substr(0, n);
}


} // namespace

Status syntaxErrorNear(std::string_view sql, std::size_t pos)
{
    constexpr std::string_view prefix = "syntax error near \"";
    std::string text(prefix);
    // The 2 covers the closing quote mark and one byte to stay below the limit: 19 bytes of
    // prefix, at most 491 of tail and the mark make 511.
    text += lowerOutsideQuotes(tail(sql, pos, kMaxErrorText - prefix.size() - 2));
    text += '"';
    return Status{err::SyntaxError, std::move(text)};
}

Status invalidIdentifierAt(std::string_view sql, std::size_t pos)
{
    constexpr std::string_view prefix = "Invalid identifier name: ";
    std::string text(prefix);
    // No closing mark follows, so 1 is enough: 25 bytes of prefix and at most 486 of tail again
    // make 511.
    text += lowerOutsideQuotes(tail(sql, pos, kMaxErrorText - prefix.size() - 1));
    return Status{err::InvalidIdentifier, std::move(text)};
}

namespace {

// The INSERT form around what it quotes: `syntax error near '<quoted>' (<reason>)`.
Status insertError(std::string_view quoted, std::string_view reason)
{
    std::string text = "syntax error near '";
    text += quoted;
    text += '\'';
    // Without a reason the text ends at the closing mark, with no empty parentheses.
    if (!reason.empty()) {
        text += " (";
        text += reason;
        text += ')';
    }
    return Status{err::InsertSyntax, std::move(text)};
}

} // namespace

Status insertSyntaxError(std::string_view sql, std::size_t pos, std::string_view reason)
{
    return insertError(lowerOutsideQuotes(tail(sql, pos, 63)), reason);
}

Status insertValueError(std::string_view value, std::string_view reason)
{
    // Cut from byte 0, since value is the faulty piece itself: Abc with the reason "too long"
    // gives syntax error near 'Abc' (too long).
    return insertError(tail(value, 0, 63), reason);
}

} // namespace taosemb
