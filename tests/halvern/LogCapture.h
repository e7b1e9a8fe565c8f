// Captured diagnostic lines: a message handler that keeps every message, from any thread. Needs
// nothing of the embedded library, so tests that run on any client library use it too.
#ifndef HALVERN_LOG_CAPTURE_H
#define HALVERN_LOG_CAPTURE_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <mutex>

// One line as the message handler received it.
struct LogLine
{
    QtMsgType type;
    QString file;
    int line;
    QString function;
    QString text;

    // The whole text a diagnostic line of the module must have: the emitting file and line as
    // the message context gives them, then the message and its detail.
    QString expected(const QString &message) const
    {
        return file + QLatin1Char(' ') + QString::number(line) + QLatin1Char(' ') + message;
    }
};

// Captures every message for as long as it lives (from any thread).
class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        std::lock_guard<std::mutex> lock(mutex());
        current() = nullptr;
    }

    QList<LogLine> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return captured;
    }
    int count() const { return lines().size(); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        captured.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (current())
            current()->captured.append({type, QString::fromUtf8(context.file), context.line,
                                        QString::fromUtf8(context.function), text});
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }

    QtMessageHandler previous = nullptr;
    QList<LogLine> captured;
};

#endif // HALVERN_LOG_CAPTURE_H
