// Error codes of the embedded server and their texts.
//
// Codes are negative ints (0 is success), one per kind of failure, so a caller can tell them
// apart without parsing text. A failing statement carries a code and a detail message naming
// what is wrong; errorText() gives the short text of a code alone.
#pragma once

#include <string>
#include <utility>

namespace taosemb {

namespace err {
constexpr int Ok = 0;
constexpr int InvalidParameter = -1;     // null or malformed argument
constexpr int InvalidHandle = -2;        // null, unknown or released handle
constexpr int ConnectFailed = -3;        // not a local host or not our port
constexpr int AuthFailure = -4;          // unknown user or wrong password
constexpr int DbNotExist = -5;
constexpr int DbAlreadyExists = -6;
constexpr int DbNotSpecified = -7;       // no db. prefix and no current database
constexpr int TableNotExist = -8;
constexpr int TableAlreadyExists = -9;
constexpr int StableNotExist = -10;
constexpr int SyntaxError = -11;
constexpr int InvalidValue = -12;        // wrong type, out of range, text too long
constexpr int InvalidColumn = -13;       // unknown or repeated column name
constexpr int ValueCount = -14;          // wrong number of values
constexpr int InvalidSchema = -15;       // bad column list in CREATE
constexpr int TopicNotExist = -16;
constexpr int TopicAlreadyExists = -17;
constexpr int TopicInUse = -18;          // topic subscribed, or table/db used by a topic
constexpr int UserNotExist = -19;
constexpr int UserAlreadyExists = -20;
constexpr int PermissionDenied = -21;
constexpr int Unsupported = -22;         // well-formed but not a statement this server runs
constexpr int ConsumerClosed = -23;
constexpr int NoGroupId = -24;
constexpr int NoCommittedOffset = -25;   // auto.offset.reset "none" and no recorded position
constexpr int InvalidMessage = -26;      // commit of a message this consumer cannot commit
constexpr int InjectedFailure = -27;     // taosctl_fail
constexpr int Last = -27;
} // namespace err

// Short text of a code; "success" for 0, "Unknown error <code>" style text for unknown codes
// is produced by the caller (this returns null for them).
const char *errorText(int code);

// Outcome of an operation: a code and the detail message shown to the user.
struct Status {
    int code = err::Ok;
    std::string message;

    bool ok() const { return code == err::Ok; }
    static Status success() { return {}; }
};

inline Status fail(int code, std::string message) { return Status{code, std::move(message)}; }

} // namespace taosemb
