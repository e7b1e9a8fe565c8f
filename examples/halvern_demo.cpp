// halvern-demo: what a host of the Halvern library does, from start to finish.
//
// It prepares the server with the client library's own connection (the database taosdata, a
// super table of meters, two child tables and a topic over the super table, each created where
// missing), subscribes to the topic through a Halvern client, inserts rows through exec(),
// prints every row the callback hands over, and ends with a summary. Which server that is
// follows from the client library it is linked with and the options: with the embedded library,
// the in-process server (any local host name, port 0 or 6030). It exits 0 only when every row it
// sent came back through the callback, 1 when the run failed (a failed connection ends it at
// once, with nothing sent), 2 for bad options.
//
//   halvern-demo [--rows N] [--quiet] [--host H] [--user U] [--password P] [--port N]
#include "Halvern.h"
#include "HalvernDiagnostics.h"
#include "ServerOptions.h"
#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// Names of the demo's own, apart from the README host's (host_meter, topic_host) and the
// viewer's (d1001, topic_meters): all may run on one server, which keeps what each made.
constexpr char kTopic[] = "demo_topic_meters";
constexpr char kStable[] = "demo_meters";
const char *const kTables[] = {"demo_d1001", "demo_d1002"};
// A table that does not exist: the one statement the server refuses, on purpose.
constexpr char kBadStatement[] =
    "INSERT INTO demo_no_such_table VALUES (now, 10.0, 220, 0.5, 'refused')";

// The client library the demo runs on, as it names itself: the embedded one is an in-process
// server.
QByteArray clientLibrary()
{
    const char *info = taos_get_client_info();
    QByteArray text = QByteArray("client library ") + (info ? info : "of unknown version");
    if (text.contains("embedded"))
        text += ": an in-process server";
    return text;
}

// Rows sent per turn of the event loop, so that arriving rows are handled while sending.
constexpr int kRowsPerTurn = 50;
// Once everything is sent, how long to wait for a row before giving up on the missing ones.
constexpr int kIdleTimeoutMs = 10000;
constexpr int kProgressIntervalMs = 100;
constexpr int kMaxRows = 100000000;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rows, diagnostic lines and the one-line progress display share the terminal: the progress
// line is wiped before any other line is written to a terminal, and drawn again later. Rows go
// to standard output and diagnostic lines to standard error, which a pipe or a file ("2>&1")
// may join: each line is written whole under one lock and flushed at once, so that neither
// stream's buffer can hold half a line while the other writes.
class Console
{
public:
    static Console &instance()
    {
        static Console console;
        return console;
    }

    void enableProgress() { progressStream = isatty(2) ? stderr : isatty(1) ? stdout : nullptr; }

    void line(FILE *stream, const QByteArray &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        wipeBefore(stream);
        std::fwrite(text.constData(), 1, size_t(text.size()), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
    }

    void progress(const QByteArray &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!progressStream)
            return;
        std::fprintf(progressStream, "\r%s\033[K", text.constData());
        std::fflush(progressStream);
        shown = true;
    }

    void endProgress()
    {
        std::lock_guard<std::mutex> lock(mutex);
        wipe();
    }

    // A line someone else writes to stream (the previous message handler), under the same lock.
    template<typename Write>
    void foreignLine(FILE *stream, Write write)
    {
        std::lock_guard<std::mutex> lock(mutex);
        wipeBefore(stream);
        write();
        std::fflush(stream);
    }

private:
    void wipeBefore(FILE *stream)
    {
        if (shown && isatty(fileno(stream)))
            wipe();
    }
    void wipe()
    {
        if (!shown)
            return;
        std::fputs("\r\033[K", progressStream);
        std::fflush(progressStream);
        shown = false;
    }

    std::mutex mutex;
    FILE *progressStream = nullptr;
    bool shown = false;
};

// What the message handler learnt from Halvern's lines; written from any thread.
struct Reports
{
    std::atomic<bool> quiet{false};
    // Set by the main thread around the statement refused on purpose: exec writes its lines on
    // the calling thread, before it returns.
    std::atomic<bool> refusalExpected{false};
    std::atomic<int> refusedOnPurpose{0};
    std::atomic<int> otherFailedStatements{0};
    std::atomic<bool> connectionFailed{false};

    // Why the consume loop cannot deliver (no consumer, no subscription, loop ended); empty
    // while it can.
    QString consumerFailure() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return consumer;
    }
    void setConsumerFailure(const QString &why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (consumer.isEmpty())
            consumer = why;
    }
    QString refusalReason() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return refusal;
    }
    void setRefusalReason(const QString &why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        refusal = why;
    }

private:
    mutable std::mutex mutex;
    QString consumer;
    QString refusal;
};

Reports &reports()
{
    static Reports r;
    return r;
}

QtMessageHandler g_previousHandler = nullptr;

// Halvern reports failures as debug lines: the demo reads them with HalvernDiagnostic to know
// what happened, prints them (the refused statement's only without --quiet) and keeps them off
// the progress line.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Reports &r = reports();
    const HalvernDiagnostic line = HalvernDiagnostic::fromMessage(type, context, text);
    bool show = true;
    switch (line.kind) {
    case HalvernDiagnostic::StatementReason:
    case HalvernDiagnostic::StatementFailed:
        if (r.refusalExpected.load()) {
            show = !r.quiet.load();
            if (line.kind == HalvernDiagnostic::StatementFailed) {
                ++r.refusedOnPurpose;
                r.setRefusalReason(line.reason);
            }
        } else if (line.kind == HalvernDiagnostic::StatementFailed) {
            ++r.otherFailedStatements;
        }
        break;
    case HalvernDiagnostic::ConnectionFailed:
        r.connectionFailed = true;
        break;
    case HalvernDiagnostic::ConsumerRefused:
        r.setConsumerFailure(QStringLiteral("no consumer: ") + line.reason);
        break;
    case HalvernDiagnostic::SubscriptionFailed:
        r.setConsumerFailure(QStringLiteral("subscription refused: ") + line.reason);
        break;
    case HalvernDiagnostic::LoopEnded:
        r.setConsumerFailure(QStringLiteral("consume loop ended: ") + line.reason);
        break;
    default:
        break;
    }
    if (!show)
        return;
    Console::instance().foreignLine(stderr, [&] { g_previousHandler(type, context, text); });
}

struct Options : ServerOptions
{
    int rows = 1000;
    bool quiet = false;
};

// Returns -1 when the options are good, else the exit code (after printing why).
int parseOptions(const QCoreApplication &app, Options &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prepares the server (database taosdata, super table demo_meters, child tables demo_d1001 "
        "and demo_d1002, topic %1, each created where missing), subscribes to the topic through Halvern, "
        "inserts rows and prints what comes back.\n"
        "The server is the one the client library reaches with the connection options: with "
        "the embedded library, the in-process server.")
                                         .arg(QLatin1String(kTopic)));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption rows(QStringLiteral("rows"), QStringLiteral("Rows to insert (default 1000)."),
                                  QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Print only the summary on a successful run."));
    parser.addOptions({rows, quiet});
    const ServerOptionParser server(parser);

    const auto usageError = [&parser](const QString &why) { return ::usageError("halvern-demo", parser, why); };
    if (const int code = parseArguments("halvern-demo", parser, app.arguments(), help); code >= 0)
        return code;

    bool ok = false;
    options.rows = parser.value(rows).toInt(&ok);
    if (!ok || options.rows < 1 || options.rows > kMaxRows)
        return usageError(QStringLiteral("--rows takes a number from 1 to %1").arg(kMaxRows));
    if (const QString wrong = server.read(parser, options); !wrong.isEmpty())
        return usageError(wrong);
    options.quiet = parser.isSet(quiet);
    return -1;
}

struct ConnectionCloser
{
    void operator()(TAOS *conn) const { taos_close(conn); }
};

// Creates what the demo uses, where missing, with the client library's own connection: opened
// without a database, since taosdata may not exist yet. Returns why it failed, or an empty text.
QByteArray prepareServer(const Options &options, bool &connected)
{
    const std::unique_ptr<TAOS, ConnectionCloser> conn(
        taos_connect(options.host.constData(), options.user.constData(),
                     options.password.constData(), nullptr, uint16_t(options.port)));
    connected = conn != nullptr;
    if (!conn)
        return taos_errstr(nullptr);
    const QByteArray statements[] = {
        "CREATE DATABASE IF NOT EXISTS taosdata",
        "USE taosdata",
        QByteArray("CREATE STABLE IF NOT EXISTS ") + kStable + " (ts TIMESTAMP, current FLOAT, voltage INT, "
        "phase FLOAT, note BINARY(48)) TAGS (location BINARY(64), groupid INT)",
        QByteArray("CREATE TABLE IF NOT EXISTS ") + kTables[0]
            + " USING " + kStable + " TAGS ('California.SanFrancisco', 2)",
        QByteArray("CREATE TABLE IF NOT EXISTS ") + kTables[1]
            + " USING " + kStable + " TAGS ('California.LosAngeles', 3)",
        QByteArray("CREATE TOPIC IF NOT EXISTS ") + kTopic + " AS SELECT * FROM " + kStable,
    };
    for (const QByteArray &sql : statements) {
        TAOS_RES *res = taos_query(conn.get(), sql.constData());
        const QByteArray error = taos_errno(res) != 0 ? QByteArray(taos_errstr(res)) : QByteArray();
        taos_free_result(res);
        if (!error.isNull())
            return sql + ": " + error;
    }
    return QByteArray();
}

void printServerLines(const Options &options)
{
    std::printf("halvern-demo summary\n");
    std::printf("  server          %s, %s, user %s (%s)\n", options.host.constData(),
                options.port ? qPrintable(QStringLiteral("port %1").arg(options.port))
                             : "default port",
                options.user.constData(), clientLibrary().constData());
    std::printf("  topic           %s\n", kTopic);
}

// The summary of a run that could not begin: what failed, and that nothing was sent.
int failBeforeSending(const Options &options, const char *what, const QByteArray &why)
{
    Console::instance().endProgress();
    std::fflush(stdout);
    printServerLines(options);
    std::printf("  %-15s failed: %s\n", what, why.constData());
    std::printf("  rows sent       0 (nothing was sent)\n");
    std::fflush(stdout);
    return 1;
}

// Runs on the main thread: sends the rows, collects what comes back, prints the summary.
class Demo : public QObject
{
public:
    explicit Demo(const Options &options)
        : options(options)
        , runTag("demo-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + "-")
        , sentAtNs(size_t(options.rows), 0)
        , latencyNs(size_t(options.rows), -1)
    {
        sendTimer.setInterval(0);
        QObject::connect(&sendTimer, &QTimer::timeout, this, [this] { sendSome(); });
        idleTimer.setSingleShot(true);
        idleTimer.setInterval(kIdleTimeoutMs);
        QObject::connect(&idleTimer, &QTimer::timeout, this, [this] {
            waitedForRows = true;
            finish();
        });
        progressTimer.setInterval(kProgressIntervalMs);
        QObject::connect(&progressTimer, &QTimer::timeout, this, [this] { tick(); });
    }

    ~Demo() override { client.reset(); }

    void begin()
    {
        client = std::make_unique<Halvern>();
        client->Setup(options.host.constData(), options.user.constData(),
                      options.password.constData(), options.port);
        client->subscribe(QString::fromLatin1(kTopic), [this](const char *topic, const char *row) {
            const qint64 at = nowNs();
            // The pointers are valid only during this call, and the pool thread is the
            // library's: copy the row and let the main thread do the work.
            QMetaObject::invokeMethod(
                this,
                [this, topic = QByteArray(topic), row = QByteArray(row), at] {
                    receive(topic, row, at);
                },
                Qt::QueuedConnection);
        });
        // start() writes "td conn err." on this thread before it returns when it cannot connect.
        client->start();
        if (reports().connectionFailed.load()) {
            client.reset();
            code = failBeforeSending(options, "connection",
                                     "Halvern could not connect to database taosdata");
            QCoreApplication::exit(code);
            return;
        }
        progressTimer.start();
        sendTimer.start();
    }

    int exitCode() const { return code; }

private:
    void sendSome()
    {
        const int end = std::min(options.rows, sent + kRowsPerTurn);
        while (sent < end) {
            const int seq = sent;
            if (seq == options.rows / 2)
                sendRefusedStatement();
            const QString sql = QString::asprintf(
                "INSERT INTO %s VALUES (%lld, %.1f, %d, %.2f, '%s%d')", kTables[seq % 2],
                baseTs + seq, 10.0 + (seq % 100) / 10.0, 200 + seq % 30, 0.25 + (seq % 4) * 0.1,
                runTag.constData(), seq);
            sentAtNs[size_t(seq)] = nowNs();
            client->exec(sql);
            ++sent;
        }
        if (sent == options.rows) {
            sendTimer.stop();
            checkDone();
        }
    }

    // One statement the server refuses, to show what a failure looks like: announced first, so
    // that the two lines Halvern writes for it read as the example they are.
    void sendRefusedStatement()
    {
        Reports &r = reports();
        if (!options.quiet)
            Console::instance().line(
                stderr, QByteArray("halvern-demo: next, a statement the server refuses on purpose; "
                                   "Halvern reports it in two lines:"));
        r.refusalExpected = true;
        client->exec(QString::fromLatin1(kBadStatement));
        r.refusalExpected = false;
    }

    void receive(const QByteArray &topic, const QByteArray &row, qint64 atNs)
    {
        if (!client)
            return; // arrived after the summary
        if (!options.quiet)
            Console::instance().line(stdout, topic + ": " + row);
        if (topic != kTopic) {
            ++otherRows;
            return;
        }
        const int seq = sequenceOf(row);
        if (seq < 0) {
            ++otherRows; // a row this run did not send, e.g. from an earlier run on the server
            return;
        }
        if (latencyNs[size_t(seq)] >= 0) {
            ++duplicates;
            return;
        }
        latencyNs[size_t(seq)] = atNs - sentAtNs[size_t(seq)];
        lastReceiptNs = atNs;
        ++received;
        checkDone();
    }

    // The sequence number in this run's note text, or -1.
    int sequenceOf(const QByteArray &row) const
    {
        const int at = row.indexOf(runTag);
        if (at < 0)
            return -1;
        qint64 seq = 0;
        int i = at + runTag.size();
        const int first = i;
        while (i < row.size() && row[i] >= '0' && row[i] <= '9' && seq <= kMaxRows)
            seq = seq * 10 + (row[i++] - '0');
        if (i == first || seq >= sent)
            return -1;
        return int(seq);
    }

    void checkDone()
    {
        if (sent < options.rows)
            return;
        if (received == sent)
            finish();
        else
            idleTimer.start(); // restarted by every row that arrives
    }

    void tick()
    {
        // A loop that cannot deliver will not: stop sending and say why.
        if (!reports().consumerFailure().isEmpty()) {
            finish();
            return;
        }
        if (!options.quiet)
            Console::instance().progress("sent " + QByteArray::number(sent) + "/"
                                         + QByteArray::number(options.rows) + ", received "
                                         + QByteArray::number(received));
    }

    void finish()
    {
        sendTimer.stop();
        idleTimer.stop();
        progressTimer.stop();
        // Stops the consume loop; rows still queued for this object are ignored.
        client.reset();
        Console::instance().endProgress();
        std::fflush(stdout);
        printSummary();
        code = received == options.rows ? 0 : 1;
        QCoreApplication::exit(code);
    }

    void printSummary()
    {
        const Reports &r = reports();
        std::vector<qint64> latencies;
        std::vector<int> missing;
        for (size_t seq = 0; seq < latencyNs.size(); ++seq) {
            if (latencyNs[seq] >= 0)
                latencies.push_back(latencyNs[seq]);
            else
                missing.push_back(int(seq));
        }
        std::sort(latencies.begin(), latencies.end());

        printServerLines(options);
        std::printf("  rows sent       %d of %d\n", sent, options.rows);
        if (r.refusedOnPurpose.load() > 0)
            std::printf("  refused         1 statement, on purpose (%s)\n",
                        qPrintable(r.refusalReason()));
        else if (sent > options.rows / 2)
            std::printf("  refused         none: the statement meant to be refused was accepted\n");
        if (const int failed = r.otherFailedStatements.load())
            std::printf("  failed          %d other statements (see the lines above)\n", failed);
        const QString consumer = r.consumerFailure();
        if (!consumer.isEmpty())
            std::printf("  consumer        failed: %s\n", qPrintable(consumer));
        std::printf("  rows received   %d\n", received);
        if (otherRows)
            std::printf("  other rows      %d (not sent by this run)\n", otherRows);
        if (duplicates)
            std::printf("  duplicates      %d\n", duplicates);
        if (received > 0 && lastReceiptNs > sentAtNs[0]) {
            const double seconds = double(lastReceiptNs - sentAtNs[0]) / 1e9;
            std::printf("  rate            %.0f rows/s (first exec to last callback)\n",
                        received / seconds);
        }
        if (!latencies.empty()) {
            const double median = double(latencies[latencies.size() / 2]) / 1e6;
            const double worst = double(latencies.back()) / 1e6;
            // Rows are sent back to back, so a row may wait behind the ones before it.
            std::printf("  exec->callback  median %.3f ms, worst %.3f ms (sent back to back)\n",
                        median, worst);
        }
        if (!missing.empty()) {
            if (waitedForRows)
                std::printf("  MISSING         %zu rows after waiting %d s; sequence numbers:",
                            missing.size(), kIdleTimeoutMs / 1000);
            else
                std::printf("  MISSING         %zu rows; sequence numbers:", missing.size());
            const size_t shown = std::min<size_t>(missing.size(), 20);
            for (size_t i = 0; i < shown; ++i)
                std::printf(" %d", missing[i]);
            std::printf("%s\n", missing.size() > shown ? " ..." : "");
        }
        std::fflush(stdout);
    }

    const Options options;
    const QByteArray runTag;
    const qint64 baseTs = QDateTime::currentMSecsSinceEpoch();
    std::vector<qint64> sentAtNs;  // by sequence number: when exec was called
    std::vector<qint64> latencyNs; // by sequence number: exec to callback, -1 until received
    int sent = 0;
    int received = 0;
    int otherRows = 0;
    int duplicates = 0;
    qint64 lastReceiptNs = 0;
    bool waitedForRows = false;
    int code = 1;
    QTimer sendTimer;
    QTimer idleTimer;
    QTimer progressTimer;
    std::unique_ptr<Halvern> client;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvern-demo"));

    Options options;
    if (const int code = parseOptions(app, options); code >= 0)
        return code;

    reports().quiet = options.quiet;
    g_previousHandler = qInstallMessageHandler(messageHandler);
    if (!options.quiet)
        Console::instance().enableProgress();

    bool connected = false;
    const QByteArray prepareError = prepareServer(options, connected);
    if (!prepareError.isNull())
        return failBeforeSending(options, connected ? "preparing" : "connection", prepareError);

    // Destroyed before the application object: the client stops its loop in its destructor.
    Demo demo(options);
    QTimer::singleShot(0, &demo, [&demo] { demo.begin(); });
    app.exec();
    return demo.exitCode();
}
