// The statement masking of Halvern's diagnostic lines: what the lines of a failed statement
// may show of its text and of the library's reason.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace HalvernInternal {

// What the diagnostic lines of a failed statement may show of it. In a statement that creates
// or alters a user, nothing after the user name is shown but the statement's keywords: a
// literal shows as '***', any other word as ***, and the name too when it is one of those.
// Where the words CREATE or ALTER and USER occur in a text whose literals, names and comments
// cannot all be told apart for certain, only the text before the first of them is shown, then
// ***, and the library's reason is withheld. Other statements are shown whole.
struct StatementForLines
{
    QString text;
    bool masked = false;     // a statement creating or altering a user was found
    QSet<QString> secrets;   // the words masked, which the library's reason may quote
    bool withheld = false;   // everything from the first of the words on is masked, the reason too
};

StatementForLines statementForLines(const QString &sql);

// The library's reason for a failed statement as the line may show it.
QByteArray reasonForLines(const char *reason, const StatementForLines &statement);

} // namespace HalvernInternal
