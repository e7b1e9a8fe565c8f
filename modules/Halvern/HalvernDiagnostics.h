/// \file HalvernDiagnostics.h
/// \brief Tells a host's Qt message handler which lines are Halvern's and what each reports.
#ifndef HALVERN_DIAGNOSTICS_H
#define HALVERN_DIAGNOSTICS_H

#include "Halvern.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>

/// \brief One message as a Qt message handler receives it, classified: whether it is one of
/// Halvern's lines, what it reports, and the detail it carries.
///
/// Halvern reports its failures only as lines on the debug stream; this tells a host's message
/// handler which lines are Halvern's and what each reports, so that the host can act on failures
/// in code instead of matching their text:
///
/// \code
/// void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
/// {
///     const HalvernDiagnostic line = HalvernDiagnostic::fromMessage(type, context, text);
///     if (line.kind == HalvernDiagnostic::StatementFailed)
///         ++failedStatements;   // line.reason, line.statement
///     ...
/// }
/// \endcode
///
/// A failed statement is two lines, written one right after the other on the thread that called
/// exec: its reason, then the statement. The first comes back as StatementReason, the second as
/// StatementFailed carrying both, so a host that counts StatementFailed counts each failure once.
/// Lines of other threads between the two do not disturb the pairing (it is kept per thread);
/// call fromMessage() for every message, or the statement line comes without its reason.
struct HALVERN_EXPORT HalvernDiagnostic
{
    /// \brief What a line reports.
    enum Kind {
        NotHalvern,         ///< A line of someone else.
        ConnectionFailed,   ///< "td conn err.": start() could not connect (the next line says why).
        StatementReason,    ///< The first line of a failed statement: its reason (the statement follows).
        StatementFailed,    ///< A statement failed: reason and statement.
        ConsumerRefused,    ///< "err <reason>": the consume loop could not create its consumer.
        SubscriptionFailed, ///< "Failed to tmq_subscribe(): <reason>": polling goes on.
        LoopEnded,          ///< "consume loop ended, reason: <why>": the loop stopped.
        PollFailing,        ///< "consumer poll failed, reason: <reason>": polls fail, the loop waits.
        DeliveryFailed,     ///< "failed to print row" or "failed to fetch rows": rows not delivered.
        LoopNotStarted,     ///< "consume loop not started, reason: <why>": start() launched no loop.
        LoopRetrying,       ///< "consume loop retrying, reason: <reason>": the consumer is built again.
        LoopResumed,        ///< "consume loop resumed": rows are delivered again after retrying.
        PositionNotFixed,   ///< "consumer position not fixed, reason: <reason>": start() returned
                            ///< before the consumer's position was fixed on every vgroup.
        ConnectionReason,   ///< "connection failed, reason: <reason>": right after "td conn err.",
                            ///< why (the client library's text, e.g. "Authentication failure").
        RegistryEmptied,    ///< "topic registry emptied, reason: <why>": a client constructed after
                            ///< another subscribed, before it started, took that client's topics.
        StatementDropped,   ///< "statement dropped, reason: <why>": exec on a client that is not
                            ///< connected (said once per client; later statements go silently).
        OtherHalvern,       ///< A line of Halvern's of none of these kinds.
        LoopNotStopped,     ///< "consume loop not stopped, reason: <why>": a destructor or the
                            ///< application's shutdown left a row callback running (it ends
                            ///< once the callback returns).
    };

    /// What the line reports; NotHalvern for a line of someone else.
    Kind kind = NotHalvern;
    /// The library's text or the loop's reason, as printed; empty for ConnectionFailed.
    QString reason;
    /// For StatementFailed: the statement, unquoted, as Halvern printed it (passwords masked).
    QString statement;
    /// The line's text after Halvern's file and line number: the fixed message and its detail.
    QString message;
    /// Halvern's source line that wrote it (from the message context); 0 for other lines.
    int line = 0;

    /// \brief Whether the line is one of Halvern's. \return kind != NotHalvern.
    bool isHalvern() const { return kind != NotHalvern; }

    /// \brief Classifies one message as a Qt message handler receives it.
    ///
    /// A line is Halvern's when the context names Halvern's source file, at debug level, and the
    /// text starts with that file and line. Safe to call from any thread.
    /// \param type the message's type, as the handler receives it.
    /// \param context the message's context (file, line, function, category).
    /// \param text the message's text.
    /// \return the classified line.
    static HalvernDiagnostic fromMessage(QtMsgType type, const QMessageLogContext &context,
                                         const QString &text);
};

#endif // HALVERN_DIAGNOSTICS_H
