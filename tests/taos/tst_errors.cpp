// Error codes and texts of the embedded library, as the client library reports them.
#include "TaosTestSupport.h"

#include <QtCore/QObject>

#include <functional>
#include <map>
#include <utility>

// Runs calls and SQL statements that mostly fail against the TDengine client API and compares the
// resulting error code and text with fixed expectations. Qt Test fills a table from each `_data`
// slot and runs the slot of the same name once per row. The library keeps its state between rows,
// so tests that depend on databases, users or a version call taosctl_reset() first and then open
// their own connection. Codes stand in the tables as unsigned hex and are cast where the API uses
// signed integers. Errors are read from a result, from a return value or from the thread's last
// failure, which has to be read before another library call replaces it.
class TestErrors : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name once, after the last test function.
    void cleanupTestCase() { taosctl_reset(); }

    void codeTexts_data();
    void codeTexts();
    void codeTextWithoutDetail();
    void statements_data();
    void statements();
    void passwords_data();
    void passwords();
    void columnOptions_data();
    void columnOptions();
    void calls_data();
    void calls();
};

void TestErrors::codeTexts_data()
{
    // The column type has to match the type in QFETCH exactly. Codes with the top bit set do not
    // fit a positive int, hence uint.
    QTest::addColumn<uint>("code"); // as the client library's headers write it
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("success") << 0u << QByteArray("success");
    // As a signed 32-bit value this is -1, a failure without a more specific code.
    QTest::newRow("fail") << 0xFFFFFFFFu << QByteArray("fail");
    QTest::newRow("syntax error") << 0x80002600u << QByteArray("Syntax error");
    QTest::newRow("incomplete statement") << 0x80002601u << QByteArray("Incomplete SQL statement");
    // Two codes stand for syntax errors: this one for the values of an INSERT, 0x80002600 for the
    // general parser. Their fixed texts differ as well.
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
    // A code the library has no text for still gives a readable string.
    QTest::newRow("unknown code") << 0x8000FFFEu << QByteArray("Unknown error");
}

// tmq_err2str gives the fixed text of a code, whatever the thread's last failure was.
void TestErrors::codeTexts()
{
    QFETCH(uint, code);
    QFETCH(QByteArray, text);
    // The address is one the library refuses, so the thread's last error is 0x8000000B before the
    // lookup. If tmq_err2str answered from the last error, the rows of other codes would show the
    // connection text.
    QVERIFY(!taos_connect("10.1.2.3", "root", "taosdata", nullptr, 0)); // a last error of another code
    // The cast keeps the bits and turns the code negative: 0x80002600 becomes -2147473920.
    QCOMPARE(QByteArray(tmq_err2str(static_cast<int32_t>(code))), text);
}

// The thread's last failure carries the detail (which table); tmq_err2str still gives the code's
// fixed text.
void TestErrors::codeTextWithoutDetail()
{
    // Without a fresh state a database d left by another test would make the CREATE DATABASE below
    // fail.
    taosctl_reset();
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    const Outcome o = c.run("SELECT * FROM d.nosuch");
    // A SELECT puts "Fail to get table info, error: " before the fixed text, so the two strings
    // compared in this test really differ.
    QCOMPARE(o.error, QStringLiteral("Fail to get table info, error: Table does not exist"));
    // A null result asks for the thread's last failure. This has to follow the failing statement
    // directly, with no other library call between them.
    QCOMPARE(QByteArray(taos_errstr(nullptr)), QByteArray("Fail to get table info, error: Table does not exist"));
    QCOMPARE(QByteArray(tmq_err2str(o.code)), QByteArray("Table does not exist"));
}

namespace {

// Database d with a super table, a child table, a normal table and two topics, one of them held by
// a consumer; the connection has no current database.
struct Fixture {
    // Members are constructed in the order of their declaration, so this constructor runs before
    // those of c and holder. Moving the member below them would reset the library under a live
    // connection and consumer.
    struct Reset {
        Reset() { taosctl_reset(); }
    } reset; // first: the connection and consumer below are made after it
    Connection c;
    // A member, so that the subscription lasts as long as the fixture; "DROP TOPIC held" is
    // refused only while a consumer holds the topic.
    Consumer holder{{"group.id", "holder"}};

    // The order matters: the child table needs its super table, a topic needs the table it selects
    // from, and the subscription needs its topic.
    Fixture()
    {
        // KEEP counts days. 36500 days are about a hundred years, so the timestamp 1 in the insert
        // rows, a moment after the start of 1970, is not too old for the database.
        c.ok("CREATE DATABASE d KEEP 36500");
        c.ok("CREATE STABLE d.meters (ts TIMESTAMP, current FLOAT, voltage INT, note VARCHAR(8)) "
             "TAGS (location NCHAR(16), groupid INT)");
        c.ok("CREATE TABLE d.m1 USING d.meters TAGS ('Köln', 1)");
        c.ok("CREATE TABLE d.plain (ts TIMESTAMP, v BIGINT)");
        // Nobody subscribes to tp; it is there for the row that creates an existing topic. The
        // topic held is the one with a consumer.
        c.ok("CREATE TOPIC tp AS SELECT * FROM d.plain");
        c.ok("CREATE TOPIC held AS SELECT * FROM d.meters");
        // A constructor cannot end the test function the way a failed QVERIFY does there, so this
        // only warns. The row "topic subscribed" is the one that depends on the subscription.
        if (holder.subscribe({"held"}) != 0) qWarning("the holder did not subscribe");
    }
};

} // namespace

void TestErrors::statements_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");

    // Hex literals such as 0x80002600 do not fit an int and are unsigned already, so they pass to
    // uint unchanged.
    auto row = [](const char *name, const QByteArray &sql, uint code, const QByteArray &text) {
        QTest::newRow(name) << sql << code << QString::fromUtf8(text);
    };
    row("success", "SHOW DATABASES", 0, "success");
    // The general parser quotes the statement from the first token it cannot use to the end, in
    // lower case and double quotes. Here ts lacks a type, so the quote starts at the comma.
    row("syntax error", "CREATE TABLE d.t (ts, v INT)", 0x80002600, "syntax error near \", v int)\"");
    row("syntax error at the verb", "SELEKT * FROM d.plain", 0x80002600, "syntax error near \"selekt * from d.plain\"");
    row("syntax error at the last token", "SELECT * FROM d.plain LIMIT x", 0x80002600, "syntax error near \"x\"");
    // The password has to be a quoted string, so a bare word is refused by the parser before any
    // rule about passwords applies.
    row("syntax error in a user statement", "CREATE USER u PASS secret", 0x80002600, "syntax error near \"secret\"");
    // When the statement ends while more is expected there is no token to quote, so the text has
    // no detail and the code is another one.
    row("incomplete statement", "SELECT * FROM", 0x80002601, "Incomplete SQL statement");
    row("incomplete column list", "CREATE TABLE d.t (ts TIMESTAMP, v INT", 0x80002601, "Incomplete SQL statement");
    row("empty statement", "", 0x80002601, "Incomplete SQL statement");
    // Errors in the values use single quotes and give the reason in brackets. After 1 a comma is
    // expected, so the quote starts at 2.
    row("insert syntax", "INSERT INTO d.plain VALUES (1 2)", 0x80000216, "syntax error near '2)' (, expected)");
    // Without VALUES the error comes from the general parser, with its code and double quotes. The
    // quote starts at 1, after the parenthesis.
    row("insert keyword missing", "INSERT INTO d.plain (1, 2)", 0x80002600, "syntax error near \"1, 2)\"");
    // For a bad timestamp string only the content of the string is quoted, not the rest of the
    // statement as in the overflow rows below.
    row("insert invalid timestamp", "INSERT INTO d.plain VALUES ('yesterday', 1)", 0x80000216,
        "syntax error near 'yesterday' (invalid timestamp)");
    // 2147483648 is one more than the largest 32-bit signed integer. The quote runs from the value
    // to the end, so the closing quote mark follows 'a').
    row("insert int overflow", "INSERT INTO d.m1 VALUES (1, 1.5, 2147483648, 'a')", 0x80000216,
        "syntax error near '2147483648, 'a')' (int data overflow)");
    // One below the smallest 64-bit signed integer. The reason differs from that for INT: invalid
    // data, not overflow.
    row("insert bigint overflow", "INSERT INTO d.plain VALUES (1, -9223372036854775809)", 0x80000216,
        "syntax error near '-9223372036854775809)' (invalid bigint data)");
    // The table d.m2 does not exist and would be created by this INSERT. The value for the INT tag
    // groupid fails first, and the quote takes in the VALUES part too.
    row("insert tag overflow", "INSERT INTO d.m2 USING d.meters TAGS ('Bonn', 99999999999) VALUES (1, 1, 1, 'a')",
        0x80000216, "syntax error near '99999999999) values (1, 1, 1, 'a')' (int data overflow)");
    // At most 63 bytes of the statement, never a part of a character.
    row("insert quote cut at 63 bytes", "INSERT INTO d.plain VALUES ('" + QByteArray(80, 'x') + "', 1)", 0x80000216,
        "syntax error near '" + QByteArray(63, 'x') + "' (invalid timestamp)");
    // 61 letters and the two bytes of the last character make exactly 63 bytes, so the whole
    // character still fits into the quote.
    row("insert quote cut before a character", "INSERT INTO d.plain VALUES ('" + QByteArray(61, 'x') + "\xC3\xA4', 1)",
        0x80000216, "syntax error near '" + QByteArray(61, 'x') + "\xC3\xA4' (invalid timestamp)");
    row("table does not exist", "SELECT * FROM d.nosuch", 0x80002603, "Fail to get table info, error: Table does not exist");
    // INSERT and DROP give the fixed text alone, while SELECT adds a prefix to the same code.
    row("insert, table does not exist", "INSERT INTO d.nosuch VALUES (1, 1)", 0x80002603, "Table does not exist");
    row("drop, table does not exist", "DROP TABLE d.nosuch", 0x80002603, "Table does not exist");
    row("database does not exist", "USE nodb", 0x80000388, "Database not exist");
    row("table of a missing database", "SELECT * FROM nodb.t", 0x80000388, "Fail to get table info, error: Database not exist");
    row("database exists", "CREATE DATABASE d", 0x80000381, "Database already exists");
    row("table exists", "CREATE TABLE d.plain (ts TIMESTAMP, v INT)", 0x80000603, "Table already exists");
    // The name alone decides; other tag values than those of the existing d.m1 make no difference.
    row("child table exists", "CREATE TABLE d.m1 USING d.meters TAGS ('Bonn', 2)", 0x80000603, "Table already exists");
    row("super table exists", "CREATE STABLE d.meters (ts TIMESTAMP, v INT) TAGS (g INT)", 0x80000360,
        "STable already exists");
    // A missing super table after USING is reported with the code of an ordinary table; only DROP
    // STABLE below gives the code for super tables.
    row("super table does not exist", "CREATE TABLE d.c9 USING d.nost TAGS (1)", 0x80002603, "Table does not exist");
    row("drop, super table does not exist", "DROP STABLE d.nost", 0x80000362, "STable not exist");
    row("topic does not exist", "DROP TOPIC nope", 0x800003E1, "Topic not exist");
    row("topic exists", "CREATE TOPIC tp AS SELECT * FROM d.plain", 0x800003E0, "Topic already exists");
    row("topic subscribed", "DROP TOPIC held", 0x800003EB, "Topic subscribed cannot be dropped");
    // The password has eight characters of three kinds, so it passes the password check and the
    // existing user is what fails.
    row("user exists", "CREATE USER root PASS 'Root0001'", 0x80000350, "User already exists");
    row("user does not exist", "DROP USER nobody", 0x80000351, "Invalid user");
    row("dropping root", "DROP USER root", 0x80002644, "Permission denied or target object not exist");
    row("invalid column", "SELECT nope FROM d.plain", 0x80002602, "Invalid column name: nope");
    row("insert, invalid column", "INSERT INTO d.plain (ts, w) VALUES (1, 1)", 0x80002602, "Invalid column name: w");
    // Too few values show up as a syntax error, because a comma is expected where the list closes.
    // Too many values have a code of their own.
    row("too few values", "INSERT INTO d.plain VALUES (1)", 0x80000216, "syntax error near ')' (, expected)");
    row("too many values", "INSERT INTO d.plain VALUES (1, 2, 3)", 0x8000263F, "Illegal number of columns");
    // d.meters has two tags and only one value is given.
    row("wrong number of tags", "CREATE TABLE d.m2 USING d.meters TAGS ('x')", 0x8000260D, "Tags number not matched");
    row("duplicated columns", "CREATE TABLE d.x (ts TIMESTAMP, v INT, v INT)", 0x8000263C, "Duplicated column names");
    // A repeated column in an INSERT is a syntax error naming the column, whereas CREATE TABLE
    // above has a separate code for it.
    row("column given twice", "INSERT INTO d.plain (ts, v, v) VALUES (1, 1, 1)", 0x80000216,
        "syntax error near 'v' (duplicated column name)");
    row("database name too long", "CREATE DATABASE " + QByteArray(65, 'n'), 0x80002617,
        "Invalid identifier name: " + QByteArray(65, 'n'));
    // The name has no database part and the fixture's connection never ran USE with success, so
    // there is nothing to resolve t against.
    row("database not specified", "CREATE TABLE t (ts TIMESTAMP, v INT)", 0x80002616, "Database not specified");
}

// Each statement's code and text, from taos_errno/taos_errstr of its result and as the thread's
// last error; tmq_err2str of the code is the code's fixed text.
void TestErrors::statements()
{
    QFETCH(QByteArray, sql);
    QFETCH(uint, code);
    QFETCH(QString, text);
    // Built anew for each row, so a statement that succeeds or changes something cannot influence
    // the next row.
    Fixture f;
    const Outcome o = f.c.run(sql);
    // The text is compared first: QCOMPARE leaves the function at the first mismatch, and a wrong
    // text tells more than a wrong code.
    QCOMPARE(o.error, text);
    QCOMPARE(uint(o.code), code);
    // The thread's last error is compared only after a failure; for a successful statement the
    // test expects nothing of it.
    if (code != 0) {
        QCOMPARE(uint(taos_errno(nullptr)), code);
        QCOMPARE(QString::fromUtf8(taos_errstr(nullptr)), text);
    }
}

void TestErrors::columnOptions_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("text");

    // 3.3.6 reads a name after a column's type as an option (`<name> '<value>'`), so the error of
    // a missing comma comes a token later than on 3.3.2.0; tags take no options. As recorded.
    const int v336 = int(TaosCtlVersion::V3_3_6), v332 = int(TaosCtlVersion::V3_3_2);
    auto row = [](const char *name, int version, const char *columns, const char *text) {
        QTest::newRow(name) << version << QByteArray(columns) << QString::fromUtf8(text);
    };
    // Here v is taken as an option name, which needs a quoted text after it. INT is not one, so
    // the quote starts there, while 3.3.2 below already stops at v.
    row("3.3.6 missing comma", v336, "(ts TIMESTAMP v INT)", "syntax error near \"int)\"");
    row("3.3.2 missing comma", v332, "(ts TIMESTAMP v INT)", "syntax error near \"v int)\"");
    row("3.3.6 missing comma, then more", v336, "(ts TIMESTAMP v INT, w INT)", "syntax error near \"int, w int)\"");
    row("3.3.6 back-quoted name", v336, "(ts TIMESTAMP `v` INT)", "syntax error near \"int)\"");
    row("3.3.2 back-quoted name", v332, "(ts TIMESTAMP `v` INT)", "syntax error near \"`v` int)\"");
    // The name is accepted as an option again, and the closing parenthesis stands where its text
    // should be.
    row("3.3.6 name alone", v336, "(ts TIMESTAMP v)", "syntax error near \")\"");
    row("3.3.6 a number is no name", v336, "(ts TIMESTAMP 5 INT)", "syntax error near \"5 int)\"");
    // The option is well formed, so the parser finds no wrong token and the message ends without a
    // quote. The test function has to allow for this when it derives the text for a super table.
    row("3.3.6 unknown option", v336, "(ts TIMESTAMP, v INT x 'y')", "syntax error near");
    row("3.3.2 unknown option", v332, "(ts TIMESTAMP, v INT x 'y')", "syntax error near \"x 'y')\"");
    row("3.3.6 option without a text", v336, "(ts TIMESTAMP, v INT ENCODE x)", "syntax error near \"x)\"");
    // COMMENT is a keyword and cannot serve as an option name, so the error falls on the word
    // itself and not one token later.
    row("3.3.6 a keyword is no name", v336, "(ts TIMESTAMP, v INT COMMENT 'x')", "syntax error near \"comment 'x')\"");
    row("3.3.6 after a text type", v336, "(ts TIMESTAMP, v VARCHAR(5) w INT)", "syntax error near \"int)\"");
}

void TestErrors::columnOptions()
{
    QFETCH(int, version);
    QFETCH(QByteArray, columns);
    QFETCH(QString, text);
    taosctl_reset();
    // Set after the reset and before the connection, so that connecting, creating the database and
    // parsing all happen under the row's version.
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    c.ok("CREATE DATABASE d");
    const Outcome o = c.run("CREATE TABLE d.x " + columns);
    QCOMPARE(o.error, text);
    QCOMPARE(uint(o.code), 0x80002600u);
    // A super table's columns alike; its tags take no option.
    const QString inStable = text.endsWith(QLatin1Char('"')) ? text.chopped(1) + QLatin1String(" tags (g int)\"") : text;
    // The quote runs to the end of the statement, so the expected text grows by the TAGS part in
    // lower case: near "int)" becomes near "int) tags (g int)". A text without a closing quote
    // mark stays as it is.
    QCOMPARE(c.run("CREATE STABLE d.s " + columns + " TAGS (g INT)").error, inStable);
    // Both versions stop at h itself, since a name after a tag's type is never read as an option.
    QCOMPARE(c.run("CREATE STABLE d.s (ts TIMESTAMP, v INT) TAGS (g INT h INT)").error, QStringLiteral("syntax error near \"h int)\""));
    taosctl_reset();
}

void TestErrors::passwords_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");

    // As real 3.3.6.0.alpha and 3.3.2.0 servers answer; the password is checked before the user.
    const int v336 = int(TaosCtlVersion::V3_3_6), v332 = int(TaosCtlVersion::V3_3_2);
    // The password goes into the SQL string unchanged, so a row has to write any SQL escape
    // itself. The user defaults to pu, which does not exist after a reset.
    auto row = [](const char *name, int version, const QByteArray &password, uint code, const char *text,
                  const char *user = "pu") {
        QTest::newRow(name) << version << "CREATE USER " + QByteArray(user) + " PASS '" + password + "'" << code
                            << QString::fromUtf8(text);
    };
    const char *tooShort = "Password too short or empty", *invalid = "Invalid password";
    // The user root exists, yet the answer is about the password, which shows the order of the
    // checks.
    row("3.3.6 one character, existing user", v336, "x", 0x80002611, tooShort, "root");
    row("3.3.6 seven characters", v336, "abcdefg", 0x80002611, tooShort);
    // Nine characters as written but seven without the blanks: they are dropped before the length
    // is measured.
    row("3.3.6 seven and blanks at the ends", v336, " Abcdef1 ", 0x80002611, tooShort);
    row("3.3.6 empty", v336, "", 0x80002611, tooShort);
    row("3.3.6 one kind of character", v336, "abcdefgh", 0x80002648, invalid);
    // Lower-case letters and a digit are two kinds; the next row adds a capital and passes with
    // three.
    row("3.3.6 two kinds", v336, "abcdefg1", 0x80002648, invalid);
    row("3.3.6 three kinds", v336, "Abcdefg1", 0, "success");
    row("3.3.6 lower, digit, punctuation", v336, "abcdef1!", 0, "success");
    // Only lower-case letters, and accepted all the same, as an exception to the rule of three
    // kinds.
    row("3.3.6 taosdata", v336, "taosdata", 0, "success");
    row("3.3.6 a dot is punctuation", v336, "Ab.def1x", 0, "success");
    // Capital, lower-case letters and digit already make three kinds, so it is the slash alone
    // that makes this password invalid.
    row("3.3.6 a slash is not", v336, "Ab/def1x", 0x80002648, invalid);
    row("3.3.6 a double quote is not", v336, "Abc\"def1", 0x80002648, invalid);
    // The literal is split because a hex escape takes in every hex digit that follows; "\xA91"
    // would be read as one escape.
    row("3.3.6 a letter beyond ASCII is not", v336, "Abcdef\xC3\xA9" "1", 0x80002648, invalid);
    // 253 letters and "A1" make 255, the longest length accepted, and "A1" supplies the other two
    // kinds. The next row is one longer.
    row("3.3.6 255 characters", v336, QByteArray(253, 'a') + "A1", 0, "success");
    row("3.3.6 256 characters", v336, QByteArray(254, 'a') + "A1", 0x80002610, "Name or password too long");
    row("3.3.2 one character", v332, "x", 0, "success");
    row("3.3.2 one character, existing user", v332, "x", 0x80000350, "User already exists", "root");
    // Once the blanks are dropped nothing is left. The code is that of a short password on 3.3.6,
    // but the text differs.
    row("3.3.2 blanks alone", v332, "   ", 0x80002611, "Password can not be empty");
    row("3.3.2 a blank inside", v332, "a b", 0x80002648, invalid);
    row("3.3.2 a blank at the end is dropped", v332, "Abcdef1 ", 0, "success");
    // The statement contains two backslashes, the SQL escape for a single one in the password.
    row("3.3.2 a backslash", v332, "a\\\\b", 0x80002648, invalid);
    row("3.3.2 31 characters", v332, QByteArray(31, 'a'), 0, "success");
    // The limit on 3.3.2 is 31 characters, far below the 255 of 3.3.6.
    row("3.3.2 32 characters", v332, QByteArray(32, 'a'), 0x80002610, "Name or password too long");
}

void TestErrors::passwords()
{
    QFETCH(int, version);
    QFETCH(QByteArray, sql);
    QFETCH(uint, code);
    QFETCH(QString, text);
    taosctl_reset();
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    const Outcome o = c.run(sql);
    QCOMPARE(o.error, text);
    QCOMPARE(uint(o.code), code);
    // ALTER USER checks the password alike, also of a user that does not exist.
    QByteArray alter = sql;
    alter.replace("CREATE USER", "ALTER USER nobody");
    // The first replacement leaves the old user behind the new one: "ALTER USER nobody pu PASS
    // 'x'". Dropping it gives "ALTER USER nobody PASS 'x'"; root is handled the same way.
    alter.replace("nobody pu ", "nobody ").replace("nobody root ", "nobody ");
    const Outcome a = c.run(alter);
    // A password that passed the check, whether the user was then created or already existed, now
    // fails on the unknown user nobody. A refused password gives the same code as before.
    QCOMPARE(uint(a.code), code == 0 || code == 0x80000350 ? 0x80000351 : code);
    taosctl_reset();
}

namespace {

// A library call that fails, giving its code and text.
using Call = std::function<std::pair<int, QString>()>;

// The text is copied into a QString, so the pair stays valid after later library calls.
std::pair<int, QString> lastError() { return {taos_errno(nullptr), QString::fromUtf8(taos_errstr(nullptr))}; }

// The error is read before the handle is closed, since taos_close is a library call too. A
// connection that succeeds against expectation is closed as well and then shows up as a mismatch.
std::pair<int, QString> connectAs(const char *host, const char *user, const char *pass, const char *db, uint16_t port)
{
    TAOS *conn = taos_connect(host, user, pass, db, port);
    const auto e = lastError();
    if (conn) taos_close(conn);
    return e;
}

const std::map<QByteArray, Call> &failingCalls()
{
    // Built on first use and kept for the run. The lambdas run only when calls() invokes them,
    // after its reset. The long database name is a temporary that lives until connectAs returns,
    // which is long enough for its pointer.
    static const std::map<QByteArray, Call> m = {
        {"remote host", [] { return connectAs("10.1.2.3", "root", "taosdata", nullptr, 0); }},
        {"other port", [] { return connectAs("localhost", "root", "taosdata", nullptr, 6041); }},
        {"wrong password", [] { return connectAs(nullptr, "root", "wrong", nullptr, 0); }},
        {"unknown user", [] { return connectAs(nullptr, "nobody", "taosdata", nullptr, 0); }},
        {"missing database", [] { return connectAs(nullptr, "root", "taosdata", "nodb", 0); }},
        {"database name too long", [] { return connectAs(nullptr, "root", "taosdata", QByteArray(65, 'n').constData(), 0); }},
        {"null statement", [] {
             // Here the error comes from the result, not from the thread. Code and text are copied
             // out before taos_free_result, which ends the life of the result's text.
             Connection c;
             TAOS_RES *res = taos_query(c.get(), nullptr);
             const std::pair<int, QString> e{taos_errno(res), QString::fromUtf8(taos_errstr(res))};
             taos_free_result(res);
             return e;
         }},
        {"null topic list", [] {
             // The code is what tmq_subscribe returns, while the detailed text is available only
             // as the thread's last error.
             Consumer consumer({{"group.id", "g"}});
             const int code = tmq_subscribe(consumer.get(), nullptr);
             return std::pair<int, QString>{code, lastError().second};
         }},
    };
    return m;
}

} // namespace

void TestErrors::calls_data()
{
    // The key into failingCalls(); a new row needs an entry of exactly this name there.
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("remote host") << QByteArray("remote host") << 0x8000000Bu << QStringLiteral("Unable to establish connection");
    QTest::newRow("other port") << QByteArray("other port") << 0x8000000Bu << QStringLiteral("Unable to establish connection");
    QTest::newRow("wrong password") << QByteArray("wrong password") << 0x80000357u << QStringLiteral("Authentication failure");
    // Whether a user exists is not told to whoever tries to log in.
    QTest::newRow("unknown user") << QByteArray("unknown user") << 0x80000351u << QStringLiteral("Invalid user");
    QTest::newRow("missing database") << QByteArray("missing database") << 0x80000388u << QStringLiteral("Database not exist");
    // A name of the same length in CREATE DATABASE gives 0x80002617 and repeats the name;
    // connecting has its own code and a fixed text.
    QTest::newRow("database name too long") << QByteArray("database name too long") << 0x80000209u
                                            << QStringLiteral("Database name too long");
    QTest::newRow("null statement") << QByteArray("null statement") << 0x80000118u
                                    << QStringLiteral("Invalid parameters");
    QTest::newRow("null topic list") << QByteArray("null topic list") << 0x80000118u
                                     << QStringLiteral("Invalid parameters: topic list is null");
}

void TestErrors::calls()
{
    QFETCH(QByteArray, call);
    QFETCH(uint, code);
    QFETCH(QString, text);
    taosctl_reset();
    // at() throws for an unknown key, so a misspelt row fails loudly instead of inserting an empty
    // function.
    const auto e = failingCalls().at(call)();
    QCOMPARE(e.second, text);
    QCOMPARE(uint(e.first), code);
}

// Makes a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
