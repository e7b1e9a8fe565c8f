// The public header comes first: it must compile in a host that includes nothing before it.
#include "HalvernDiagnostics.h"

#include "LogCapture.h"
#include "taos.h"
#if defined(HALVERN_TEST_CONTROLS)
#include "taos_control.h"
#endif

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QMetaType>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

// Checks how HalvernDiagnostic::fromMessage sorts log lines into kinds and extracts their reason
// and statement. The first tests pass hand-made lines through classify, so file, line number,
// level and text can be varied one at a time. The last two run a Halvern client against a server,
// capture what it logs in the shared LogCapture, and classify the captured lines. Statement
// reasons are remembered per thread between calls, so the order of classify calls matters and
// cleanup has to clear what a case leaves behind. Names made per case keep databases and topics
// apart on a server that outlives the process.
Q_DECLARE_METATYPE(HalvernDiagnostic::Kind)
Q_DECLARE_METATYPE(QtMsgType)

namespace {

// The name the build gives Halvern's source: relative to the source tree on every machine.
constexpr char kHalvernFile[] = "modules/Halvern/Halvern.cpp";

HalvernDiagnostic classify(const char *file, int line, const QString &text,
                           QtMsgType type = QtDebugMsg)
{
    // The context keeps the bare file pointer, so the caller's string has to live until
    // fromMessage returns. A null file stands for a host that records no context.
    const QMessageLogContext context(file, line, "void Halvern::start()", "default");
    return HalvernDiagnostic::fromMessage(type, context, text);
}

HalvernDiagnostic classify(const LogLine &l)
{
    // Named variables are needed here: QMessageLogContext stores only pointers, and constData() of
    // a temporary would dangle before fromMessage reads it.
    const QByteArray file = l.file.toUtf8();
    const QByteArray function = l.function.toUtf8();
    const QMessageLogContext context(file.constData(), l.line, function.constData(), "default");
    return HalvernDiagnostic::fromMessage(l.type, context, l.text);
}

// The server the client library reaches, prepared through a connection of the test's own: runs
// on any client library (the embedded one needs no test control for it), and on a real server
// that other suites share: the database Halvern names is created where missing, and each case
// has a database and a topic of its own.
QByteArray rootPassword()
{
    // A null value means the variable is unset and selects the default. A variable that is set but
    // empty is not null, so it is not replaced.
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    return setting.isNull() ? QByteArray("taosdata") : setting;
}

// Returns an empty string on success, otherwise a text for the first problem met. Test slots
// compare the result with QString(), so the failure is reported in the slot itself and ends it
// there.
QString runAsRoot(const QList<QByteArray> &statements)
{
    // No database is selected, so this also works before any database has been created; statements
    // have to name theirs.
    TAOS *conn = taos_connect("localhost", "root", rootPassword().constData(), nullptr, 0);
    if (!conn)
        return QStringLiteral("cannot connect: ") + QString::fromUtf8(taos_errstr(nullptr));
    QString error;
    for (const QByteArray &sql : statements) {
        TAOS_RES *res = taos_query(conn, sql.constData());
        // The error text belongs to the result, so it is read before taos_free_result. Putting the
        // statement in front keeps the error non-empty even if the library's text is empty, which
        // the check that ends the loop relies on.
        if (taos_errno(res) != 0)
            error = QString::fromUtf8(sql + ": " + taos_errstr(res));
        taos_free_result(res);
        if (!error.isEmpty())
            break;
    }
    taos_close(conn);
    return error;
}

// A name of this case's own (the server may keep what earlier cases and processes made).
QByteArray ownName(const char *prefix)
{
    // Separates names made within the same millisecond of one process; the process id and the time
    // separate different runs.
    static int counter = 0;
    // The time is cut to its last eight decimal digits and written in base 36, which takes at most
    // six characters. For process 4242, a remainder of 36 and the first call, the prefix "diag"
    // gives "diag4242_10_0".
    return prefix + QByteArray::number(QCoreApplication::applicationPid()) + "_"
           + QByteArray::number(QDateTime::currentMSecsSinceEpoch() % 100000000, 36) + "_"
           + QByteArray::number(counter++);
}

// Only sets the client up. Callers add subscriptions first and then call start themselves, or
// leave start out to test an unconnected client.
std::unique_ptr<Halvern> rootClient(const QByteArray &password = rootPassword())
{
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", password.constData(), 0);
    return client;
}

// What Halvern's lines of one kind said, in order.
QList<HalvernDiagnostic> linesOfKind(const QList<LogLine> &lines, HalvernDiagnostic::Kind kind)
{
    QList<HalvernDiagnostic> out;
    for (const LogLine &l : lines) {
        // Each line is classified, wanted or not, and in the order logged: a statement line takes
        // its reason from the line classified before it on this thread. Filtering on the text
        // first would lose that reason.
        const HalvernDiagnostic d = classify(l);
        if (d.kind == kind)
            out << d;
    }
    return out;
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data supplies the rows for the slot
// without that ending, and init and cleanup run around each row, not once per function.
class DiagnosticsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void kinds_data();
    void kinds();
    void foreignLines_data();
    void foreignLines();
    void statementPairsWithItsReasonPerThread();
    void statementComesBackAsExecuted_data();
    void statementComesBackAsExecuted();
    void linesHalvernWrites_data();
    void linesHalvernWrites();

private:
    // Holds a capture only while a case runs: init creates it and cleanup resets it.
    std::unique_ptr<LogCapture> log;
};

void DiagnosticsTest::init()
{
    // Runs before the capture is created, so the capture covers only what the case itself causes.
    QCOMPARE(runAsRoot({"CREATE DATABASE IF NOT EXISTS taosdata"}), QString());
    log = std::make_unique<LogCapture>();
}

// Also runs after a case that failed and returned early, so a reason left pending there does not
// reach the next row.
void DiagnosticsTest::cleanup()
{
    log.reset();
    // Leaves no statement reason pending on this thread for the next case.
    classify(kHalvernFile, 1, QStringLiteral("modules/Halvern/Halvern.cpp 1 td conn err."));
}

void DiagnosticsTest::kinds_data()
{
    QTest::addColumn<QString>("message"); // the line after "<file> <line> "
    QTest::addColumn<HalvernDiagnostic::Kind>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("statement");

    using D = HalvernDiagnostic;
    QTest::newRow("connection failed") << "td conn err." << D::ConnectionFailed << "" << "";
    QTest::newRow("statement reason")
        << "failed to insert into tab, reason: Table does not exist" << D::StatementReason
        << "Table does not exist" << "";
    // Nothing follows the colon, not even a blank. The kind must still be recognised, with an
    // empty reason.
    QTest::newRow("statement reason, empty library text")
        << "failed to insert into tab, reason:" << D::StatementReason << "" << "";
    // The row before leaves a reason line as its last input; the reason is empty here because
    // cleanup classifies a line of another kind in between.
    QTest::newRow("statement without its reason line")
        << "err sql \"INSERT INTO t VALUES (1)\"" << D::StatementFailed << ""
        << "INSERT INTO t VALUES (1)";
    // The message holds the escapes as visible characters, and the statement must hold what they
    // stand for. The eight-digit form comes back as one code point, U+1F600, which takes two
    // UTF-16 units in the QString.
    QTest::newRow("statement with escapes")
        << "err sql \"a\\\"b\\\\c\\nd\\u0001\\U0001F600\"" << D::StatementFailed << ""
        << QString::fromUtf8("a\"b\\c\nd\x01\xF0\x9F\x98\x80");
    QTest::newRow("consumer refused") << "err Injected failure" << D::ConsumerRefused
                                      << "Injected failure" << "";
    // Starting with "err sql" does not make a line a statement line; here the word goes on, so all
    // the text after "err " is the reason.
    QTest::newRow("consumer refused, text starting with sql")
        << "err sqlite missing" << D::ConsumerRefused << "sqlite missing" << "";
    // Both blanks after the colon belong to the message's fixed part, so the reason starts at
    // "Topic".
    QTest::newRow("subscription failed (two blanks)")
        << "Failed to tmq_subscribe():  Topic not exist" << D::SubscriptionFailed
        << "Topic not exist" << "";
    QTest::newRow("loop ended") << "consume loop ended, reason: no row callback" << D::LoopEnded
                                << "no row callback" << "";
    QTest::newRow("loop not started")
        << "consume loop not started, reason: the application is shutting down" << D::LoopNotStarted
        << "the application is shutting down" << "";
    // The reason runs to the end of the line; the semicolon inside it does not cut it short.
    QTest::newRow("loop not stopped")
        << "consume loop not stopped, reason: its row callback has not returned within 100 ms; the loop ends once it returns"
        << D::LoopNotStopped << "its row callback has not returned within 100 ms; the loop ends once it returns" << "";
    QTest::newRow("loop retrying") << "consume loop retrying, reason: Topic not exist" << D::LoopRetrying
                                   << "Topic not exist" << "";
    QTest::newRow("loop resumed") << "consume loop resumed" << D::LoopResumed << "" << "";
    QTest::newRow("position not fixed") << "consumer position not fixed, reason: no answer within 5 s"
                                        << D::PositionNotFixed << "no answer within 5 s" << "";
    QTest::newRow("poll failing") << "consumer poll failed, reason: Consumer closed"
                                  << D::PollFailing << "Consumer closed" << "";
    QTest::newRow("row not printed") << "failed to print row, reason: Invalid parameters"
                                     << D::DeliveryFailed << "Invalid parameters" << "";
    // Shares its kind with the row above: a row that cannot be printed and rows that cannot be
    // fetched both count as a failed delivery.
    QTest::newRow("rows not fetched") << "failed to fetch rows, reason: Out of memory"
                                      << D::DeliveryFailed << "Out of memory" << "";
    QTest::newRow("connection reason") << "connection failed, reason: Authentication failure"
                                       << D::ConnectionReason << "Authentication failure" << "";
    QTest::newRow("registry emptied")
        << "topic registry emptied, reason: a client was constructed after another subscribed"
        << D::RegistryEmptied << "a client was constructed after another subscribed" << "";
    QTest::newRow("statement dropped")
        << "statement dropped, reason: the client is not connected" << D::StatementDropped
        << "the client is not connected" << "";
    QTest::newRow("unknown message of Halvern's") << "started" << D::OtherHalvern << "" << "";
    // Without the blank after "err" this is no refused consumer, so it falls back to the kind for
    // unknown messages.
    QTest::newRow("a word that starts like err") << "errand" << D::OtherHalvern << "" << "";
}

void DiagnosticsTest::kinds()
{
    QFETCH(QString, message);
    QFETCH(HalvernDiagnostic::Kind, kind);
    QFETCH(QString, reason);
    QFETCH(QString, statement);

    // The number 428 is given twice, in the context and in the text, and the two must agree;
    // foreignLines has a row where they differ. The expected message is what remains once file and
    // number are removed.
    const HalvernDiagnostic d =
        classify(kHalvernFile, 428, QStringLiteral("modules/Halvern/Halvern.cpp 428 ") + message);
    QCOMPARE(d.kind, kind);
    QVERIFY(d.isHalvern());
    QCOMPARE(d.reason, reason);
    QCOMPARE(d.statement, statement);
    QCOMPARE(d.message, message);
    QCOMPARE(d.line, 428);
}

void DiagnosticsTest::foreignLines_data()
{
    QTest::addColumn<QByteArray>("file"); // "<null>" for no context
    QTest::addColumn<int>("line");
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("the host's own line") << QByteArray("main.cpp") << 10 << QtDebugMsg
                                         << "main.cpp 10 td conn err.";
    // The file name alone is not enough: the whole relative path has to match.
    QTest::newRow("another file named Halvern.cpp")
        << QByteArray("src/Halvern.cpp") << 10 << QtDebugMsg << "src/Halvern.cpp 10 td conn err.";
    QTest::newRow("a host built without message context")
        << QByteArray("<null>") << 0 << QtDebugMsg << "td conn err.";
    // File, number and text all fit here, so the level alone makes the line foreign.
    QTest::newRow("not at debug level") << QByteArray(kHalvernFile) << 10 << QtWarningMsg
                                        << "modules/Halvern/Halvern.cpp 10 td conn err.";
    QTest::newRow("text without Halvern's file and line")
        << QByteArray(kHalvernFile) << 10 << QtDebugMsg << "td conn err.";
    // The context says 10 and the text says 11, so the text is not taken as written by that source
    // line.
    QTest::newRow("another line number in the text")
        << QByteArray(kHalvernFile) << 10 << QtDebugMsg
        << "modules/Halvern/Halvern.cpp 11 td conn err.";
}

void DiagnosticsTest::foreignLines()
{
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QtMsgType, type);
    QFETCH(QString, text);

    // A QByteArray column cannot carry a null pointer distinctly from an empty name, so the marker
    // text is turned into nullptr here.
    const HalvernDiagnostic d =
        classify(file == "<null>" ? nullptr : file.constData(), line, text, type);
    QCOMPARE(d.kind, HalvernDiagnostic::NotHalvern);
    QVERIFY(!d.isHalvern());
    // A foreign line must leave the other fields at their defaults, so a host cannot mistake part
    // of its own text for a reason or message.
    QCOMPARE(d.reason, QString());
    QCOMPARE(d.message, QString());
    QCOMPARE(d.line, 0);
}

// Two threads fail statements at the same time: each statement line is paired with the reason
// its own thread wrote just before it, whatever the other thread wrote in between.
void DiagnosticsTest::statementPairsWithItsReasonPerThread()
{
    const auto line = [](const char *message) {
        return classify(kHalvernFile, 7, QStringLiteral("modules/Halvern/Halvern.cpp 7 ")
                                             + QLatin1String(message));
    };
    // Thread A writes its reason; thread B's whole failure comes before A's statement line.
    std::promise<void> reasonWritten, otherDone;
    HalvernDiagnostic a, b;
    // The two promises force one order: reason A, reason B, statement B, statement A. If the
    // pending reason were shared between threads, reason B would replace reason A and statement A
    // could not get its own back.
    std::thread threadA([&] {
        line("failed to insert into tab, reason: reason A");
        reasonWritten.set_value();
        otherDone.get_future().wait();
        a = line("err sql \"statement A\"");
    });
    reasonWritten.get_future().wait();
    QCOMPARE(line("failed to insert into tab, reason: reason B").kind,
             HalvernDiagnostic::StatementReason);
    b = line("err sql \"statement B\"");
    otherDone.set_value();
    // Thread A writes the variable a, so it may be read only after this join.
    threadA.join();
    // A line of another kind in between drops the reason that was pending.
    HalvernDiagnostic stale;
    // A fresh thread starts with no pending reason, so an empty result can come only from the
    // connection line dropping reason C.
    std::thread([&] {
        line("failed to insert into tab, reason: reason C");
        line("td conn err.");
        stale = line("err sql \"statement C\"");
    }).join();

    QCOMPARE(b.kind, HalvernDiagnostic::StatementFailed);
    QCOMPARE(b.reason, QStringLiteral("reason B"));
    QCOMPARE(b.statement, QStringLiteral("statement B"));
    QCOMPARE(a.kind, HalvernDiagnostic::StatementFailed);
    QCOMPARE(a.reason, QStringLiteral("reason A"));
    QCOMPARE(a.statement, QStringLiteral("statement A"));
    QCOMPARE(stale.kind, HalvernDiagnostic::StatementFailed);
    QCOMPARE(stale.reason, QString());
}

// A failing statement's line, as Halvern writes it, gives back the statement it was given and
// the library's reason, whatever characters the statement holds.
void DiagnosticsTest::statementComesBackAsExecuted_data()
{
    QTest::addColumn<QString>("sql");

    QTest::newRow("plain") << QStringLiteral("INSERT INTO no_such VALUES (now, 1)");
    QTest::newRow("quotes and backslashes")
        << QStringLiteral("INSERT INTO no_such VALUES (now, \"a\\\"b\", 'c\\\\d')");
    QTest::newRow("line breaks, tabs, control characters")
        << QString::fromUtf8("INSERT INTO no_such\n\tVALUES (now, '\x01\x7f\r\b\f')");
    QTest::newRow("non-ASCII") << QString::fromUtf8("INSERT INTO no_such VALUES (now, 'é中😀')");
    // The two characters are U+0870, three bytes in UTF-8, and U+1FAF0, four bytes and a surrogate
    // pair in UTF-16, so both lengths of escape are covered.
    QTest::newRow("characters of Unicode 14, escaped")
        << QString::fromUtf8("INSERT INTO no_such VALUES (now, '\xE0\xA1\xB0\xF0\x9F\xAB\xB0')");
    // A lone surrogate has no valid UTF-8 form. It can be compared only because the log text and
    // the statement stay QStrings throughout.
    QTest::newRow("lone surrogate")
        << QStringLiteral("INSERT INTO no_such VALUES (now, '%1')").arg(QChar(0xD800));
}

void DiagnosticsTest::statementComesBackAsExecuted()
{
    QFETCH(QString, sql);
    const auto client = rootClient();
    client->start();
    // Drops whatever start logged, so that the counts below concern exec alone.
    log->clear();

    client->exec(sql);

    const QList<HalvernDiagnostic> failed =
        linesOfKind(log->lines(), HalvernDiagnostic::StatementFailed);
    // Checked before indexing: QCOMPARE leaves the slot on a mismatch, so failed[0] is not reached
    // with an empty list.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].statement, sql);
    QVERIFY(!failed[0].reason.isEmpty());
    QCOMPARE(linesOfKind(log->lines(), HalvernDiagnostic::StatementReason).at(0).reason,
             failed[0].reason);
}

// The lines Halvern itself writes in each situation, classified as their kind, from its file as
// the source tree names it.
void DiagnosticsTest::linesHalvernWrites_data()
{
    // The number selects the branches in linesHalvernWrites and follows no order here. Situations
    // 0 and 7 do the same thing, but each looks for a different one of the resulting lines.
    QTest::addColumn<int>("situation");
    QTest::addColumn<HalvernDiagnostic::Kind>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong password: connection failed")
        << 0 << HalvernDiagnostic::ConnectionFailed << "";
    QTest::newRow("wrong password: the connection's reason")
        << 7 << HalvernDiagnostic::ConnectionReason << "Authentication failure";
    // Reasons in this table are patterns searched for within the text, so "not connected" matches
    // a longer sentence, and an empty pattern matches any reason.
    QTest::newRow("exec before start: statement dropped")
        << 8 << HalvernDiagnostic::StatementDropped << "not connected";
    QTest::newRow("missing table: statement failed")
        << 1 << HalvernDiagnostic::StatementFailed << "Table does not exist";
#if defined(HALVERN_TEST_CONTROLS)
    QTest::newRow("consumer not created") << 2 << HalvernDiagnostic::ConsumerRefused
                                          << "Injected failure";
#endif
    QTest::newRow("missing topic: subscription failed")
        << 3 << HalvernDiagnostic::SubscriptionFailed << "Topic not exist";
    QTest::newRow("throwing callback: loop ended")
        << 4 << HalvernDiagnostic::LoopEnded << "the host's own error";
    QTest::newRow("topic dropped under the loop: poll failing")
        << 5 << HalvernDiagnostic::PollFailing << "Topic not exist|Consumer not exist";
#if defined(HALVERN_TEST_CONTROLS)
    QTest::newRow("row not printed: delivery failed")
        << 6 << HalvernDiagnostic::DeliveryFailed << "Injected failure";
#endif
}

void DiagnosticsTest::linesHalvernWrites()
{
    QFETCH(int, situation);
    QFETCH(HalvernDiagnostic::Kind, kind);
    QFETCH(QString, reason);

    // The topic name is built from db, which is declared first and so already has its value.
    const QByteArray db = ownName("diag"), topic = db + "_t";
    // The connection fails on the password: a shared server has the database Halvern names.
    const bool refused = situation == 0 || situation == 7;
    // The order matters: the table needs its database and the topic needs its table. runAsRoot
    // stops at the first failure, so the text reported is that of the cause.
    if (!refused)
        QCOMPARE(runAsRoot({"CREATE DATABASE " + db,
                            "CREATE TABLE " + db + ".t (ts TIMESTAMP, v INT)",
                            "CREATE TOPIC " + topic + " AS SELECT * FROM " + db + ".t"}),
                 QString());
    auto client = rootClient(refused ? QByteArray("not-the-password") : rootPassword());
    // This switch does what has to be in place before start; the second one acts on the client
    // afterwards.
    switch (situation) {
#if defined(HALVERN_TEST_CONTROLS)
    case 2:
        taosctl_fail("tmq_consumer_new");
        client->subscribe(QString::fromLatin1(topic), [](const char *, const char *) {});
        break;
#endif
    case 3:
        // No topic of this name is created, as the case's own topic ends in "_t" without the
        // suffix.
        client->subscribe(QString::fromLatin1(topic + "_none"), [](const char *, const char *) {});
        break;
    case 4:
        // Throws only when a row arrives, which is why situation 4 also inserts one after start.
        client->subscribe(QString::fromLatin1(topic), [](const char *, const char *) {
            throw std::runtime_error("the host's own error");
        });
        break;
    case 5:
    case 6:
        client->subscribe(QString::fromLatin1(topic), [](const char *, const char *) {});
        break;
    }
    // Situation 8 needs a client that was never started, so that exec finds no connection.
    if (situation != 8)
        client->start();
    switch (situation) {
    case 8:
        client->exec(QStringLiteral("INSERT INTO t VALUES (now, 1)"));
        break;
    case 1:
        client->exec(QStringLiteral("INSERT INTO no_such VALUES (now, 1)"));
        break;
    case 4:
        client->exec(QString::fromLatin1("INSERT INTO " + db + ".t VALUES (now, 1)"));
        break;
    case 5: {
        // The 3.3.2 line has no FORCE, and drops no topic a consumer holds. The 3.3.6 line
        // drops with it every consumer of the server, whatever their topic and group.
        const QString dropped = runAsRoot({"DROP TOPIC FORCE " + topic});
        // The skip must come before the comparison, or a server without this syntax would count as
        // a failure.
        if (dropped.contains(QLatin1String("syntax error")))
            QSKIP("this server has no DROP TOPIC FORCE (before the 3.3.6 line)");
        QCOMPARE(dropped, QString());
        break;
    }
#if defined(HALVERN_TEST_CONTROLS)
    case 6:
        // Set after start and before the insert, so that the failure meets the row this insert
        // delivers.
        taosctl_fail("taos_print_row");
        client->exec(QString::fromLatin1("INSERT INTO " + db + ".t VALUES (now, 1)"));
        break;
#endif
    }

    // Some lines come from the consume loop some time after the call that caused them, so the
    // captured lines are fetched and classified anew until exactly one of this kind is there, for
    // up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(linesOfKind(log->lines(), kind).size(), 1, 10000);
    const HalvernDiagnostic d = linesOfKind(log->lines(), kind).at(0);
    // The reason as a pattern: a 3.3.6 server drops the consumer of a dropped topic.
    QVERIFY2(d.reason.contains(QRegularExpression(reason)), qPrintable(d.reason));
    // Every line of Halvern's is recognised, and names its file as the source tree does.
    for (const LogLine &l : log->lines()) {
        QCOMPARE(l.file, QLatin1String(kHalvernFile));
        QVERIFY2(l.text.startsWith(QLatin1String(kHalvernFile) + QLatin1Char(' ')),
                 qPrintable(l.text));
        QVERIFY2(classify(l).kind != HalvernDiagnostic::NotHalvern, qPrintable(l.text));
        // A message Halvern writes in these situations without a kind of its own would end up
        // here, so changing its wording without changing the classifier fails the test.
        QVERIFY2(classify(l).kind != HalvernDiagnostic::OtherHalvern, qPrintable(l.text));
    }
}

// Creates a QCoreApplication without a GUI and runs the slots, so no display is needed.
QTEST_GUILESS_MAIN(DiagnosticsTest)
#include "tst_diagnostics.moc"
