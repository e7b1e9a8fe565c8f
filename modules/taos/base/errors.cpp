// Texts of the error codes.
#include "base/errors.h"

namespace taosemb {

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
    case err::DbNotExist: return "Database not exist";
    case err::TopicAlreadyExists: return "Topic already exists";
    case err::TopicNotExist: return "Topic not exist";
    case err::TopicSubscribed: return "Topic subscribed cannot be dropped";
    case err::TableAlreadyExists: return "Table already exists";
    case err::SyntaxError: return "Syntax error";
    case err::IncompleteSql: return "Incomplete SQL statement";
    case err::InvalidColumn: return "Invalid column name";
    case err::TableNotExist: return "Table does not exist";
    case err::DbNotSpecified: return "Database not specified";
    case err::DuplicatedColumn: return "Duplicated column names";
    case err::IllegalColumnCount: return "Illegal number of columns";
    case err::InvalidHandle: return "Invalid handle";
    case err::Unsupported: return "Not supported by the embedded library";
    case err::InjectedFailure: return "Injected failure";
    case err::InvalidValue: return "Invalid value";
    case err::InvalidSchema: return "Invalid table definition";
    case err::UsedByTopic: return "Used by a topic";
    case err::ConsumerClosed: return "Consumer closed";
    case err::NoGroupId: return "Group id not set";
    case err::NoCommittedOffset: return "No committed offset";
    case err::InvalidMessage: return "Invalid message";
    default: return nullptr;
    }
}

Status fail(int code)
{
    const char *text = errorText(code);
    return Status{code, text ? text : "Unknown error"};
}

} // namespace taosemb
