// Texts of the error codes.
#include "base/errors.h"

namespace taosemb {

const char *errorText(int code)
{
    switch (code) {
    case err::Ok: return "success";
    case err::InvalidParameter: return "Invalid parameter";
    case err::InvalidHandle: return "Invalid handle";
    case err::ConnectFailed: return "Unable to establish connection";
    case err::AuthFailure: return "Authentication failure";
    case err::DbNotExist: return "Database not exist";
    case err::DbAlreadyExists: return "Database already exists";
    case err::DbNotSpecified: return "Database not specified";
    case err::TableNotExist: return "Table does not exist";
    case err::TableAlreadyExists: return "Table already exists";
    case err::StableNotExist: return "Super table does not exist";
    case err::SyntaxError: return "Syntax error";
    case err::InvalidValue: return "Invalid value";
    case err::InvalidColumn: return "Invalid column name";
    case err::ValueCount: return "Wrong number of values";
    case err::InvalidSchema: return "Invalid table schema";
    case err::TopicNotExist: return "Topic not exist";
    case err::TopicAlreadyExists: return "Topic already exists";
    case err::TopicInUse: return "Topic in use";
    case err::UserNotExist: return "User not exist";
    case err::UserAlreadyExists: return "User already exists";
    case err::PermissionDenied: return "Permission denied";
    case err::Unsupported: return "Unsupported statement";
    case err::ConsumerClosed: return "Consumer closed";
    case err::NoGroupId: return "Group id not set";
    case err::NoCommittedOffset: return "No committed offset";
    case err::InvalidMessage: return "Invalid message";
    case err::InjectedFailure: return "Injected failure";
    default: return nullptr;
    }
}

} // namespace taosemb
