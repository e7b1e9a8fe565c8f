// Error codes and texts of the embedded library, as the client library reports them.
#include "TaosTestSupport.h"

#include <QtCore/QObject>

class TestErrors : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { taosctl_reset(); }

    void codeTexts_data();
    void codeTexts();
    void codeTextWithoutDetail();
};

void TestErrors::codeTexts_data()
{
    QTest::addColumn<uint>("code"); // as the client library's headers write it
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("success") << 0u << QByteArray("success");
    QTest::newRow("fail") << 0xFFFFFFFFu << QByteArray("fail");
    QTest::newRow("syntax error") << 0x80002600u << QByteArray("Syntax error");
    QTest::newRow("incomplete statement") << 0x80002601u << QByteArray("Incomplete SQL statement");
    QTest::newRow("insert syntax") << 0x80000216u << QByteArray("Syntax error in SQL");
    QTest::newRow("table not exist") << 0x80002603u << QByteArray("Table does not exist");
    QTest::newRow("database not exist") << 0x80000388u << QByteArray("Database not exist");
    QTest::newRow("database exists") << 0x80000381u << QByteArray("Database already exists");
    QTest::newRow("table exists") << 0x80000603u << QByteArray("Table already exists");
    QTest::newRow("super table exists") << 0x80000360u << QByteArray("STable already exists");
    QTest::newRow("super table not exist") << 0x80000362u << QByteArray("STable not exist");
    QTest::newRow("topic not exist") << 0x800003E1u << QByteArray("Topic not exist");
    QTest::newRow("topic exists") << 0x800003E0u << QByteArray("Topic already exists");
    QTest::newRow("topic subscribed") << 0x800003EBu << QByteArray("Topic subscribed cannot be dropped");
    QTest::newRow("user exists") << 0x80000350u << QByteArray("User already exists");
    QTest::newRow("invalid user") << 0x80000351u << QByteArray("Invalid user");
    QTest::newRow("authentication") << 0x80000357u << QByteArray("Authentication failure");
    QTest::newRow("no privilege") << 0x80000303u << QByteArray("Insufficient privilege for operation");
    QTest::newRow("invalid column") << 0x80002602u << QByteArray("Invalid column name");
    QTest::newRow("column count") << 0x8000263Fu << QByteArray("Illegal number of columns");
    QTest::newRow("duplicated columns") << 0x8000263Cu << QByteArray("Duplicated column names");
    QTest::newRow("invalid parameters") << 0x80000118u << QByteArray("Invalid parameters");
    QTest::newRow("connect failed") << 0x8000000Bu << QByteArray("Unable to establish connection");
    QTest::newRow("invalid database name") << 0x80000383u << QByteArray("Invalid database name");
    QTest::newRow("database not specified") << 0x80002616u << QByteArray("Database not specified");
    QTest::newRow("value out of range") << 0x80000224u << QByteArray("Value out of range");
    QTest::newRow("timestamp format") << 0x80000127u << QByteArray("Invalid timestamp format");
    QTest::newRow("out of memory") << 0x80000102u << QByteArray("Out of Memory");
    QTest::newRow("injected failure") << 0x8000FF03u << QByteArray("Injected failure");
    QTest::newRow("unknown code") << 0x8000FFFEu << QByteArray("Unknown error");
}

// tmq_err2str gives the fixed text of a code, whatever the thread's last failure was.
void TestErrors::codeTexts()
{
    QFETCH(uint, code);
    QFETCH(QByteArray, text);
    QVERIFY(!taos_connect("10.1.2.3", "root", "taosdata", nullptr, 0)); // a last error of another code
    QCOMPARE(QByteArray(tmq_err2str(static_cast<int32_t>(code))), text);
}

// The thread's last failure carries the detail (which table); tmq_err2str still gives the code's
// fixed text.
void TestErrors::codeTextWithoutDetail()
{
    taosctl_reset();
    Connection c;
    c.ok("CREATE DATABASE d");
    const Outcome o = c.run("SELECT * FROM d.nosuch");
    QCOMPARE(o.error, QString("Table does not exist: nosuch"));
    QCOMPARE(QByteArray(taos_errstr(nullptr)), QByteArray("Table does not exist: nosuch"));
    QCOMPARE(QByteArray(tmq_err2str(o.code)), QByteArray("Table does not exist"));
}

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
