#include "HalvernDiagnostics.h"

#include <QtCore/QByteArray>
#include <QtCore/QLatin1String>

#include <algorithm>
#include <cstring>

namespace {

// The file Halvern's lines name: Halvern.cpp sits beside this file, and the build names both
// the same way (relative to the source tree).
const QByteArray &halvernSourceFile()
{
    static const QByteArray file = []() -> QByteArray {
        QByteArray here(__FILE__);
        const int slash = std::max(here.lastIndexOf('/'), here.lastIndexOf('\\'));
        return here.left(slash + 1) + "Halvern.cpp";
    }();
    return file;
}

// The reason of a failed statement on this thread, until its statement line arrives.
thread_local QString t_pendingReason;
thread_local bool t_reasonPending = false;

// Undoes QDebug's quoting of a QString: "..." with \" \\ \b \f \n \r \t \uXXXX \UXXXXXXXX.
// False when text is not one quoted string.
bool unquote(const QString &text, QString &out)
{
    const int n = text.size();
    if (n < 2 || text[0] != QLatin1Char('"') || text[n - 1] != QLatin1Char('"'))
        return false;
    out.clear();
    out.reserve(n - 2);
    for (int i = 1; i < n - 1; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            return false; // an unescaped quote ends the string before the end
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= n - 1)
            return false;
        const char e = text[i].toLatin1();
        switch (e) {
        case '"': out += QLatin1Char('"'); break;
        case '\\': out += QLatin1Char('\\'); break;
        case 'b': out += QLatin1Char('\b'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u':
        case 'U': {
            const int digits = e == 'u' ? 4 : 8;
            if (i + digits >= n)
                return false;
            bool ok = false;
            const uint code = text.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok || code > 0x10FFFF)
                return false;
            if (QChar::requiresSurrogates(code)) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(ushort(code));
            }
            i += digits;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// When body is message followed by its detail, sets detail (after the blank the debug stream
// puts between them) and returns true.
bool detailAfter(const QString &body, QLatin1String message, QString &detail)
{
    if (!body.startsWith(message))
        return false;
    detail = body.mid(message.size());
    if (detail.startsWith(QLatin1Char(' ')))
        detail.remove(0, 1);
    return true;
}

} // namespace

HalvernDiagnostic HalvernDiagnostic::fromMessage(QtMsgType type, const QMessageLogContext &context,
                                                 const QString &text)
{
    HalvernDiagnostic d;
    // Halvern writes at debug level only, and starts every line with its file and line.
    if (type != QtDebugMsg || !context.file || context.line <= 0
        || std::strcmp(context.file, halvernSourceFile().constData()) != 0)
        return d;
    const QString prefix = QString::fromUtf8(context.file) + QLatin1Char(' ')
        + QString::number(context.line) + QLatin1Char(' ');
    if (!text.startsWith(prefix))
        return d;

    d.line = context.line;
    d.message = text.mid(prefix.size());
    const QString &body = d.message;

    // The statement line: "err sql" and the statement as the debug stream quotes a QString.
    QString shown;
    if (detailAfter(body, QLatin1String("err sql"), shown) && body.size() > 7
        && body[7] == QLatin1Char(' ')) {
        d.kind = StatementFailed;
        if (!unquote(shown, d.statement))
            d.statement = shown;
        d.reason = t_reasonPending ? t_pendingReason : QString();
        t_pendingReason.clear();
        t_reasonPending = false;
        return d;
    }
    t_pendingReason.clear();
    t_reasonPending = false;

    if (detailAfter(body, QLatin1String("td conn err."), d.reason)) {
        d.kind = ConnectionFailed;
    } else if (detailAfter(body, QLatin1String("failed to insert into tab, reason:"), d.reason)) {
        d.kind = StatementReason;
        t_pendingReason = d.reason;
        t_reasonPending = true;
    } else if (detailAfter(body, QLatin1String("Failed to tmq_subscribe(): "), d.reason)) {
        d.kind = SubscriptionFailed;
    } else if (detailAfter(body, QLatin1String("connection failed, reason:"), d.reason)) {
        d.kind = ConnectionReason;
    } else if (detailAfter(body, QLatin1String("topic registry emptied, reason:"), d.reason)) {
        d.kind = RegistryEmptied;
    } else if (detailAfter(body, QLatin1String("statement dropped, reason:"), d.reason)) {
        d.kind = StatementDropped;
    } else if (detailAfter(body, QLatin1String("consume loop ended, reason:"), d.reason)) {
        d.kind = LoopEnded;
    } else if (detailAfter(body, QLatin1String("consume loop not stopped, reason:"), d.reason)) {
        d.kind = LoopNotStopped;
    } else if (detailAfter(body, QLatin1String("consume loop not started, reason:"), d.reason)) {
        d.kind = LoopNotStarted;
    } else if (detailAfter(body, QLatin1String("consume loop retrying, reason:"), d.reason)) {
        d.kind = LoopRetrying;
    } else if (body == QLatin1String("consume loop resumed")) {
        d.kind = LoopResumed;
    } else if (detailAfter(body, QLatin1String("consumer position not fixed, reason:"), d.reason)) {
        d.kind = PositionNotFixed;
    } else if (detailAfter(body, QLatin1String("consumer poll failed, reason:"), d.reason)) {
        d.kind = PollFailing;
    } else if (detailAfter(body, QLatin1String("failed to print row, reason:"), d.reason)
               || detailAfter(body, QLatin1String("failed to fetch rows, reason:"), d.reason)) {
        d.kind = DeliveryFailed;
    } else if (detailAfter(body, QLatin1String("err"), d.reason)
               && (body.size() == 3 || body[3] == QLatin1Char(' '))) {
        d.kind = ConsumerRefused;
    } else {
        d.kind = OtherHalvern;
        d.reason.clear();
    }
    return d;
}
