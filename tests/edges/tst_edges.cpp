// Bad input at the edges of the client: settings of a mebibyte and invalid UTF-8, ten thousand
// topics and names of 64 KiB, statements of 10 MiB and of every byte value. Each must end in
// the documented result, without a crash or a hang.
#include "Halvern.h"

#include "TestSupport.h"

#include <QtCore/QSet>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr int kMiB = 1 << 20;

// pattern repeated until the text holds at least `bytes` bytes.
QByteArray repeated(const QByteArray &pattern, int bytes)
{
    return pattern.repeated((bytes + pattern.size() - 1) / pattern.size());
}

// Compares a journal argument with the expected bytes; on a mismatch says where, instead of
// printing megabytes.
QByteArray mismatch(const Arg &arg, const QByteArray &expected)
{
    if (!arg)
        return "argument is null";
    if (arg->size() != size_t(expected.size()))
        return "argument has " + QByteArray::number(qulonglong(arg->size())) + " bytes, expected "
            + QByteArray::number(expected.size());
    for (int i = 0; i < expected.size(); ++i)
        if ((*arg)[size_t(i)] != expected[i])
            return "argument differs at byte " + QByteArray::number(i);
    return {};
}

#define COMPARE_BYTES(arg, expected)                                                             \
    do {                                                                                         \
        const QByteArray why_ = mismatch((arg), (expected));                                     \
        QVERIFY2(why_.isEmpty(), why_.constData());                                              \
    } while (false)

// The UTF-8 form of text made of code points up to U+00FF, encoded here rather than by Qt.
QByteArray latin1AsUtf8(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x80) {
            out += char(u);
        } else {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Every code point U+0001..U+00FF: each byte value as QString::fromLatin1 makes a character of it.
QString everyByteValue()
{
    QString all;
    for (int b = 1; b <= 0xFF; ++b)
        all += QChar(b);
    return all;
}

void checkNoLiveHandles()
{
    for (const char *kind : {"tmq", "conn", "res", "list", "conf"})
        QVERIFY2(taosctl_live_handles(kind) == 0, kind);
}

} // namespace

// Setup, subscribe and exec given inputs far outside the usual sizes and encodings.
class EdgesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void setupLongAndInvalidValues_data();
    void setupLongAndInvalidValues();

    void subscribeManyAndLongTopics_data();
    void subscribeManyAndLongTopics();

    void execLongStatement_data();
    void execLongStatement();
    void longPasswordLiteralMasked_data();
    void longPasswordLiteralMasked();
    void execEveryByteValue_data();
    void execEveryByteValue();

private:
    std::unique_ptr<LogCapture> log;
};

void EdgesTest::init()
{
    log = beginServerCase();
}

void EdgesTest::cleanup()
{
    endServerCase(log);
}


void EdgesTest::setupLongAndInvalidValues_data()
{
    QTest::addColumn<int>("field");        // 0 host, 1 user, 2 password
    QTest::addColumn<QByteArray>("value"); // as given to Setup
    QTest::addColumn<QByteArray>("sent");  // as the library must receive it

    const QByteArray replacement = "\xef\xbf\xbd"; // U+FFFD, for each byte of an invalid sequence
    const char *fields[] = {"host", "user", "password"};
    for (int field = 0; field < 3; ++field) {
        const QByteArray ascii = repeated("a", kMiB);
        QTest::addRow("1 MiB %s", fields[field]) << field << ascii << ascii;
        const QByteArray multibyte = repeated("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", kMiB);
        QTest::addRow("1 MiB multi-byte %s", fields[field]) << field << multibyte << multibyte;
        QTest::addRow("1 MiB of 0xff in the %s", fields[field])
            << field << QByteArray(kMiB, '\xff') << replacement.repeated(kMiB);
    }
    // Patterns repeated n times; Qt replaces each byte of an invalid sequence.
    const int n = kMiB / 2;
    QTest::newRow("lone continuation bytes") << 0 << QByteArray("\x80\xbf").repeated(n)
                                             << replacement.repeated(2 * n);
    QTest::newRow("truncated sequences") << 1 << QByteArray("\xe2\x82x").repeated(n)
                                         << QByteArray(replacement + replacement + "x").repeated(n);
    QTest::newRow("overlong encodings") << 2 << QByteArray("\xc0\xaf").repeated(n)
                                        << replacement.repeated(2 * n);
    QTest::newRow("surrogates") << 1 << QByteArray("\xed\xa0\x80").repeated(n)
                                << replacement.repeated(3 * n);
    QTest::newRow("beyond U+10FFFF") << 2 << QByteArray("\xf4\x90\x80\x80").repeated(n)
                                     << replacement.repeated(4 * n);
    QTest::newRow("invalid bytes around valid text") << 2 << QByteArray("\xfe" "taosdata\xff")
                                                     << replacement + "taosdata" + replacement;
    // U+FEFF is a character like any other: a password that starts with it is not "taosdata".
    QTest::newRow("leading U+FEFF in the password") << 2 << QByteArray("\xef\xbb\xbftaosdata")
                                                    << QByteArray("\xef\xbb\xbftaosdata");
}

// None of these values connects: the attempt is made with the whole value as UTF-8, fails with
// the one documented line that shows none of it, and starts no loop; the consumer
// configuration gets the same text.
void EdgesTest::setupLongAndInvalidValues()
{
    QFETCH(int, field);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, sent);
    createDefaultDatabase();
    QByteArray values[3] = {"localhost", "root", "taosdata"};
    values[field] = value;
    {
        Halvern client;
        client.Setup(values[0].constData(), values[1].constData(), values[2].constData(), 0);
        client.start();

        const auto connects = callsOf("taos_connect");
        QCOMPARE(int(connects.size()), 1);
        COMPARE_BYTES(connects[0].args.at(size_t(field)), sent);
        QVERIFY2(!connects[0].result, "the connection was made");
        QCOMPARE(log->count(), 2);
        COMPARE_LINE(log->lines().at(0), QStringLiteral("td conn err."));
        // The second line gives the library's reason, never the value that was refused.
        QVERIFY2(log->lines().at(1).text.contains(QLatin1String(" connection failed, reason: ")),
                 qPrintable(log->lines().at(1).text));
        QVERIFY(log->lines().at(1).text.size() < 200);
        QCOMPARE(countCalls("tmq_consumer_new"), 0);

        taosctl_journal_clear();
        QCOMPARE(client.buildConsumer(), static_cast<tmq_t *>(nullptr));
        const char *keys[] = {"td.connect.ip", "td.connect.user", "td.connect.pass"};
        int found = 0;
        for (const TaosCtlCall &set : callsOf("tmq_conf_set")) {
            if (set.args.at(1) == Arg(keys[field])) {
                ++found;
                COMPARE_BYTES(set.args.at(2), sent);
            }
        }
        QCOMPARE(found, 1);
        QCOMPARE(log->count(), 2);
    }
    checkNoLiveHandles();
}

void EdgesTest::subscribeManyAndLongTopics_data()
{
    QTest::addColumn<QStringList>("names"); // registered in this order
    QTest::addColumn<int>("existing");      // how many of the first names are real topics

    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many << QStringLiteral("edge_topic_%1").arg(i);
    const QString long64k(64 * 1024, QLatin1Char('n'));
    const QString long1m(kMiB, QLatin1Char('m'));

    QTest::newRow("10,000 topics") << many << 10000;
    QTest::newRow("10,000 nonexistent topics") << many << 0;
    QTest::newRow("10,000 topics, the last missing") << many << 9999;
    QTest::newRow("64 KiB name") << QStringList{long64k} << 0;
    QTest::newRow("1 MiB name") << QStringList{long1m} << 0;
    QTest::newRow("a topic, then a 64 KiB name") << QStringList{QStringLiteral("edge_topic_0"), long64k} << 1;
    QTest::newRow("100 names of 64 KiB") << QStringList(QVector<QString>(100, long64k).toList()) << 0;
}

// Every registered name reaches the topic list whole and in order. When all of them exist,
// a row arrives once per topic with that topic's name; otherwise the subscription fails with
// the documented line and the loop goes on polling until the client is destroyed.
void EdgesTest::subscribeManyAndLongTopics()
{
    QFETCH(QStringList, names);
    QFETCH(int, existing);
    QList<QByteArray> statements{"CREATE TABLE t (ts TIMESTAMP, v INT)"};
    for (int i = 0; i < existing; ++i)
        statements << "CREATE TOPIC " + names[i].toUtf8() + " AS SELECT * FROM t";
    createDefaultDatabase(statements);
    if (QTest::currentTestFailed())
        return;

    Receiver receiver;
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", "taosdata", 0);
    for (const QString &name : std::as_const(names))
        client->subscribe(name, receiver.callback());
    client->start();

    QTRY_VERIFY_WITH_TIMEOUT(countCalls("tmq_subscribe") >= 1, 30000);
    // The first attempt's list (a refused subscription is made again).
    const auto appends = callsOf("tmq_list_append");
    QVERIFY(int(appends.size()) >= names.size());
    for (int i = 0; i < names.size(); ++i) {
        COMPARE_BYTES(appends[size_t(i)].args.at(1), names[i].toUtf8());
        QCOMPARE(appends[size_t(i)].result, Arg("0"));
    }

    if (existing == names.size()) {
        client->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1)"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.count(), names.size(), 240000);
        QSet<QByteArray> topics;
        for (const auto &row : receiver.received()) {
            QCOMPARE(row.second, QByteArray("1000 1"));
            topics.insert(row.first);
        }
        QCOMPARE(topics.size(), names.size());
        for (const QString &name : std::as_const(names))
            QVERIFY2(topics.contains(name.toUtf8()), qPrintable(name));
        QCOMPARE(log->count(), 0);
    } else {
        // Said once, and the subscription is made again.
        QTRY_COMPARE_WITH_TIMEOUT(log->count(), 2, 30000);
        const auto reasons = callsOf("tmq_err2str");
        QVERIFY(reasons.size() >= 1);
        QVERIFY(reasons[0].result);
        COMPARE_LINE(log->lines().at(0), QStringLiteral("Failed to tmq_subscribe():  ")
                                             + QString::fromStdString(*reasons[0].result));
        COMPARE_LINE(log->lines().at(1), QStringLiteral("consume loop retrying, reason: ")
                                             + QString::fromStdString(*reasons[0].result));
        const int subscribes = countCalls("tmq_subscribe");
        QTRY_VERIFY_WITH_TIMEOUT(countCalls("tmq_subscribe") >= subscribes + 1, 30000);
        QCOMPARE(log->count(), 2);
    }

    // A loop that is subscribing again holds the list it is building until the attempt ends.
    QTRY_COMPARE(taosctl_live_handles("list"), 0);
    client.reset();
    checkNoLiveHandles();
}

void EdgesTest::execLongStatement_data()
{
    QTest::addColumn<QByteArray>("statement"); // UTF-8, without '"', '\' or control characters
    QTest::addColumn<int>("stored");           // rows of t afterwards; -1: the statement fails

    // Rows of 1000 characters until the statement passes 10 MiB.
    auto bigInsert = [](const QByteArray &text, const QByteArray &lastText) {
        QByteArray sql = "INSERT INTO t VALUES";
        int rows = 0;
        while (sql.size() < 10 * kMiB)
            sql += " (" + QByteArray::number(1000 + rows++) + ", '" + text + "')";
        sql += " (" + QByteArray::number(1000 + rows++) + ", '" + lastText + "')";
        return qMakePair(sql, rows);
    };
    const QByteArray ascii = repeated("abcdefghij", 1000);
    // 1000 characters in 2500 bytes.
    const QByteArray multibyte = QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x").repeated(250);
    auto plain = bigInsert(ascii, ascii);
    QTest::newRow("10 MiB INSERT") << plain.first << plain.second;
    auto wide = bigInsert(multibyte, multibyte);
    QTest::newRow("10 MiB INSERT of multi-byte text") << wide.first << wide.second;
    // One bad value at the very end: the statement fails as a whole and stores nothing.
    QTest::newRow("10 MiB INSERT, last value too long")
        << bigInsert(ascii, ascii + "k").first << -1;
    QTest::newRow("10 MiB name") << repeated("x", 10 * kMiB) << -1;
    QTest::newRow("10 MiB of blanks after a bad word") << "SELEC" + repeated(" ", 10 * kMiB) << -1;
    QTest::newRow("SELECT, then 10 MiB of text") << "SELECT * FROM t " + repeated("junk ", 10 * kMiB) << -1;
}

// The statement reaches the library whole; success gives no line and stores every row, failure
// gives exactly the two documented lines, the second showing the whole statement.
void EdgesTest::execLongStatement()
{
    QFETCH(QByteArray, statement);
    QFETCH(int, stored);
    createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, s NCHAR(1000))"});
    auto client = connectedClient();
    taosctl_journal_clear();

    const QString sql = QString::fromUtf8(statement);
    client->exec(sql);

    const auto queries = callsOf("taos_query");
    QCOMPARE(int(queries.size()), 1);
    COMPARE_BYTES(queries[0].args.at(1), statement);
    AdminConnection admin("taosdata");
    const QStringList rows = admin.rows("SELECT * FROM t");
    const QList<LogLine> lines = log->lines();
    if (stored >= 0) {
        QCOMPARE(lines.size(), 0);
        QCOMPARE(rows.size(), stored);
        const int firstValue = statement.indexOf('\'') + 1;
        const QString firstText = QString::fromUtf8(statement.mid(firstValue, statement.indexOf('\'', firstValue) - firstValue));
        QCOMPARE(rows.first(), QStringLiteral("1000 ") + firstText);
        QCOMPARE(rows.last(), QString::number(1000 + stored - 1) + QLatin1Char(' ') + firstText);
    } else {
        QCOMPARE(rows.size(), 0);
        QCOMPARE(lines.size(), 2);
        const auto errstr = callsOf("taos_errstr");
        QCOMPARE(int(errstr.size()), 1);
        QVERIFY(errstr[0].result && !errstr[0].result->empty());
        COMPARE_LINE(lines[0], QStringLiteral("failed to insert into tab, reason: ")
                                   + QString::fromStdString(*errstr[0].result));
        const QString shown = QStringLiteral("err sql \"") + sql + QLatin1Char('"');
        QVERIFY2(lines[1].text == lines[1].expected(shown),
                 qPrintable(QStringLiteral("second line of %1 characters: %2...")
                                .arg(lines[1].text.size())
                                .arg(lines[1].text.left(200))));
    }
    QCOMPARE(taosctl_live_handles("res"), 0);
}

void EdgesTest::longPasswordLiteralMasked_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("shown");  // the statement as the second line must show it
    QTest::addColumn<QString>("secret"); // a part of the password no line may hold

    const QString secret = QStringLiteral("S3cr3t!");
    const QString masked = QStringLiteral("ALTER USER nosuch PASS '***'");
    auto literal = [&](int bytes) {
        return QString(secret).repeated(bytes / secret.size() + 1);
    };
    QTest::newRow("64 KiB literal") << QStringLiteral("ALTER USER nosuch PASS '%1'").arg(literal(64 * 1024))
                                    << masked << secret;
    QTest::newRow("10 MiB literal") << QStringLiteral("ALTER USER nosuch PASS '%1'").arg(literal(10 * kMiB))
                                    << masked << secret;
    QTest::newRow("10 MiB unterminated literal")
        << QStringLiteral("ALTER USER nosuch PASS '%1").arg(literal(10 * kMiB)) << QStringLiteral("***")
        << secret;
    QTest::newRow("10 MiB literal of escapes")
        << QStringLiteral("ALTER USER nosuch PASS '%1'").arg(QStringLiteral("S3''cr\\'3t!").repeated(kMiB))
        << masked << QStringLiteral("S3''cr");
    QTest::newRow("short literal in a 10 MiB statement")
        << QStringLiteral("ALTER USER nosuch PASS 'S3cr3t!'") + QStringLiteral(" 1").repeated(5 * kMiB)
        << masked + QStringLiteral(" ***").repeated(5 * kMiB) << secret;
}

// However long the statement or its password literal, a failing one shows no password.
void EdgesTest::longPasswordLiteralMasked()
{
    QFETCH(QString, sql);
    QFETCH(QString, shown);
    QFETCH(QString, secret);
    createDefaultDatabase();
    auto client = connectedClient();

    client->exec(sql);

    const QList<LogLine> lines = log->lines();
    QCOMPARE(lines.size(), 2);
    for (const LogLine &line : lines)
        QVERIFY2(!line.text.contains(secret), qPrintable(line.text.left(200)));
    const QString expected = lines[1].expected(QStringLiteral("err sql \"") + shown + QLatin1Char('"'));
    QVERIFY2(lines[1].text == expected, qPrintable(lines[1].text.left(200)));
}

void EdgesTest::execEveryByteValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inLiteral"); // inside a text literal, or bare after a statement

    for (int b = 1; b <= 0xFF; ++b) {
        QTest::addRow("0x%02x in a literal", b) << QString(QChar(b)) << true;
        QTest::addRow("0x%02x after a statement", b) << QString(QChar(b)) << false;
    }
    QTest::newRow("0x01..0xff in one literal") << everyByteValue() << true;
    QTest::newRow("0x01..0xff after a statement") << everyByteValue() << false;
}

// Each byte value reaches the library as the UTF-8 of its character. Inside a literal (quote
// and backslash escaped) it is stored as it is; bare, the statement succeeds without a line or
// fails with exactly the two documented lines, as the library's result says.
void EdgesTest::execEveryByteValue()
{
    QFETCH(QString, text);
    QFETCH(bool, inLiteral);
    createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, s NCHAR(300))"});
    auto client = connectedClient();
    taosctl_journal_clear();

    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("''"));
    const QString sql = inLiteral ? QStringLiteral("INSERT INTO t VALUES (1000, '%1')").arg(escaped)
                                  : QStringLiteral("SELECT * FROM t") + text;
    client->exec(sql);

    const auto queries = callsOf("taos_query");
    QCOMPARE(int(queries.size()), 1);
    COMPARE_BYTES(queries[0].args.at(1), latin1AsUtf8(sql));
    const auto errnos = callsOf("taos_errno");
    QCOMPARE(int(errnos.size()), 1);
    const bool failed = errnos[0].result != Arg("0");
    const QList<LogLine> lines = log->lines();
    if (inLiteral) {
        QVERIFY2(!failed, lines.isEmpty() ? "" : qPrintable(lines[0].text));
        QCOMPARE(lines.size(), 0);
        AdminConnection admin("taosdata");
        QCOMPARE(admin.rows("SELECT * FROM t"), QStringList{QStringLiteral("1000 ") + text});
    } else if (failed) {
        QCOMPARE(lines.size(), 2);
        const auto errstr = callsOf("taos_errstr");
        QCOMPARE(int(errstr.size()), 1);
        QVERIFY(errstr[0].result);
        COMPARE_LINE(lines[0], QStringLiteral("failed to insert into tab, reason: ")
                                   + QString::fromStdString(*errstr[0].result));
        QVERIFY2(lines[1].text.startsWith(lines[1].expected(QStringLiteral("err sql \"SELECT * FROM t"))),
                 qPrintable(lines[1].text));
    } else {
        QCOMPARE(lines.size(), 0);
    }
    QCOMPARE(taosctl_live_handles("res"), 0);
}

QTEST_GUILESS_MAIN(EdgesTest)
#include "tst_edges.moc"
