// Error codes of the embedded server and their texts.
//
// Codes are the client library's: negative 32-bit values of the form 0x8000xxxx, 0 for success,
// so a host compares them exactly as it would against a real server. The cases only this library
// has (a released handle, an injected failure, a construct it does not run) use codes 0x8000FFxx,
// which the real library leaves unused. A failing statement carries a code and the text the real
// library gives for it, which often names the table, column or statement tail at fault;
// errorText() gives the fixed text of a code alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace taosemb {

namespace err {

constexpr int code(uint32_t bits) { return static_cast<int>(bits); }

constexpr int Ok = 0;

// The client library's own codes.
constexpr int ConnectFailed = code(0x8000000B);          // not a local host or not our port
constexpr int OutOfMemory = code(0x80000102);
constexpr int InvalidParameters = code(0x80000118);      // null or malformed argument
constexpr int ClientInternalError = code(0x800002FF);    // 3.3.6: taos_fetch_block past a message's last block
constexpr int InvalidInput = code(0x80000229);           // taos_select_db without a name
constexpr int Disconnected = code(0x80000213);           // a null connection
constexpr int InvalidTimestampFormat = code(0x80000127);
constexpr int InsertSyntax = code(0x80000216);           // an INSERT that cannot be parsed or a bad value
constexpr int ValueOutOfRange = code(0x80000224);
constexpr int NoPrivilege = code(0x80000303);
constexpr int PermissionDenied = code(0x80002644);       // dropping the user root
constexpr int UserAlreadyExists = code(0x80000350);
constexpr int InvalidUser = code(0x80000351);            // no such user
constexpr int AuthFailure = code(0x80000357);            // unknown user or wrong password at login
constexpr int StableAlreadyExists = code(0x80000360);
constexpr int StableNotExist = code(0x80000362);
constexpr int DbAlreadyExists = code(0x80000381);
constexpr int InvalidDbName = code(0x80000383);
constexpr int DbNotAvailable = code(0x80000380);         // 3.3.2: a database topic's database not found
constexpr int DbNotExist = code(0x80000388);
constexpr int TopicAlreadyExists = code(0x800003E0);
constexpr int TopicNotExist = code(0x800003E1);
constexpr int ConsumerNotExist = code(0x800003E6);       // 3.3.6: a poll of a consumer subscribed to no topic
constexpr int TopicSubscribed = code(0x800003EB);        // dropping a topic a consumer holds
constexpr int UsedByTopic = code(0x800003ED);            // dropping a super table or database a topic reads
constexpr int TableAlreadyExists = code(0x80000603);
constexpr int TimestampOutOfRange = code(0x8000060B);    // a row older than the database keeps, or beyond its last key
constexpr int SyntaxError = code(0x80002600);
constexpr int IncompleteSql = code(0x80002601);          // the statement ends too early
constexpr int InvalidColumn = code(0x80002602);          // unknown column or tag name
constexpr int TableNotExist = code(0x80002603);
constexpr int DbNotSpecified = code(0x80002616);         // no db. prefix and no current database
constexpr int InvalidIdentifier = code(0x80002617);      // a database or table name too long
constexpr int InvalidDbOption = code(0x80002619);        // a CREATE DATABASE option out of its range
constexpr int PasswordTooLong = code(0x80002610);        // "Name or password too long"
constexpr int PasswordTooShort = code(0x80002611);       // 3.3.6: shorter than 8; 3.3.2.0: empty
constexpr int InvalidPassword = code(0x80002648);        // a character or mix of characters refused
constexpr int OnlyOneJsonTag = code(0x80002633);         // a JSON tag beside other tags
constexpr int FirstColumnTimestamp = code(0x80002641);   // a table's first column is not its timestamp
constexpr int OnlyTagJson = code(0x80002652);            // a JSON column that is no tag
constexpr int DbNameTooLong = code(0x80000209);          // the database of a connection too long
constexpr int DuplicatedColumn = code(0x8000263C);
constexpr int IllegalColumnCount = code(0x8000263F);     // wrong number of values
constexpr int TagsNotMatched = code(0x8000260D);         // a child table's tag values do not fit its super table
constexpr int NotSubscribed = code(0x80004017);          // 3.3.6: a poll of a consumer without a subscription
constexpr int TopicNotSubscribed = code(0x80004009);     // a topic the consumer is not subscribed to
constexpr int OffsetOutOfRange = code(0x80004007);       // a seek outside the vgroup's log
constexpr int InvalidVgroup = code(0x80004008);          // a vgroup the consumer does not hold
constexpr int SnapshotError = code(0x80004006);           // no log offset to give (tmq_get_vgroup_offset of a query result)
constexpr int NoCommittedOffset = code(0x80004011);      // auto.offset.reset "none" and no recorded position
constexpr int InvalidTopicQuery = code(0x80002639);      // a topic's SELECT of a form topics do not take
constexpr int TableInfoFailed = code(0x80002662);        // 3.3.2: a query's table or database not found
constexpr int ValueTooLong = code(0x80002653);           // a text longer than its column or tag
constexpr int FuncParamCount = code(0x80002801);         // a function given too many or too few arguments
constexpr int FuncParamType = code(0x80002802);          // a function of a column of a type it does not take
constexpr int NotSingleGroup = code(0x8000260C);         // a scalar function beside an aggregate
constexpr int AppError = code(0x80000110);               // taos_fetch_rows_a of what is no query result; a column bound out of turn
constexpr int InvalidOperation = code(0x80000200);       // e.g. an INSERT without the timestamp column
// The statement interface's (taos_stmt_*).
constexpr int StmtApiError = code(0x8000022A);           // a step out of the statement's order
constexpr int StmtTableNameNotSet = code(0x8000022B);    // rows of INSERT INTO ? before a table name
constexpr int StmtBindNumber = code(0x80000236);         // 3.3.6: a bind of a wrong number of rows
constexpr int PrimaryKeyNull = code(0x8000267B);         // 3.3.6: a bound row without its timestamp
constexpr int ServerInvalidMessage = code(0x80000115);   // 3.3.2: the same, as its server answers

// The embedded library's own cases.
constexpr int InvalidHandle = code(0x8000FF01);          // null, unknown or released handle
constexpr int Unsupported = code(0x8000FF02);            // well-formed, but not run by this library
constexpr int InjectedFailure = code(0x8000FF03);        // taosctl_fail
constexpr int InvalidValue = code(0x8000FF04);           // a value outside what a statement accepts
constexpr int InvalidSchema = code(0x8000FF05);          // bad column list in CREATE
constexpr int ConsumerClosed = code(0x8000FF07);
constexpr int NoGroupId = code(0x8000FF08);
constexpr int InvalidMessage = code(0x8000FF0A);         // commit of a message this consumer cannot commit
constexpr int NeedAssignment = code(0x8000FF0B);         // a seek before the consumer polled or asked for its assignment

} // namespace err

// Fixed text of a code: "success" for 0, "fail" for -1 (the message queue's generic failure),
// null for a code this library does not know.
const char *errorText(int code);

// Outcome of an operation: a code and the text shown to the user.
struct Status {
    int code = err::Ok;
    std::string message;

    bool ok() const { return code == err::Ok; }
    static Status success() { return {}; }
};

inline Status fail(int code, std::string message) { return Status{code, std::move(message)}; }
// A failure whose text is the code's fixed text.
Status fail(int code);

// SQL text as the real parser shows it in its errors and column names: ASCII letters in lower
// case, except within quotes ('...', "...", `...`).
std::string lowerOutsideQuotes(std::string_view text);

// The parser's syntax error at byte pos of sql: `syntax error near "<sql from pos to its end>"`,
// the tail cut (between characters) so that the text stays under kMaxErrorText bytes and, as the
// real parser quotes it, in lower case outside quotes.
Status syntaxErrorNear(std::string_view sql, std::size_t pos);
// A name too long: `Invalid identifier name: <the statement from it to the end>`, lower-cased as above.
Status invalidIdentifierAt(std::string_view sql, std::size_t pos);
constexpr std::size_t kMaxErrorText = 512;

// An INSERT that cannot be parsed, or a value of it that does not fit its column, at byte pos of
// sql: `syntax error near '<at most 63 bytes from pos>'` (lower case outside quotes), then
// ` (<reason>)` unless reason is empty.
Status insertSyntaxError(std::string_view sql, std::size_t pos, std::string_view reason);
// A quoted value of an INSERT that its column cannot take: the real parser quotes the value's
// text alone, as it was written, `syntax error near '<at most 63 bytes of it>' (<reason>)`.
Status insertValueError(std::string_view value, std::string_view reason);

} // namespace taosemb
