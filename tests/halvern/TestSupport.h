// Fixtures of the Halvern tests that drive the embedded library through its test controls: the
// library's journal, and a fresh server for every case.
#ifndef HALVERN_TEST_SUPPORT_H
#define HALVERN_TEST_SUPPORT_H

#include "Halvern.h"
#include "ServerSupport.h"
#include "taos_control.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Checks that a line came from the module at debug level and has exactly the given text after
// its file and line.
#define COMPARE_LINE(logLine, message)                                                           \
    do {                                                                                         \
        const LogLine &l_ = (logLine);                                                           \
        QCOMPARE(l_.type, QtDebugMsg);                                                           \
        QVERIFY2(l_.file.endsWith(QLatin1String("modules/Halvern/Halvern.cpp")),                 \
                 qPrintable(l_.file));                                                           \
        QVERIFY(l_.line > 0);                                                                    \
        QVERIFY(!l_.function.isEmpty());                                                         \
        QCOMPARE(l_.text, l_.expected(message));                                                 \
    } while (false)

using Arg = std::optional<std::string>;

inline std::vector<TaosCtlCall> callsOf(const char *function)
{
    std::vector<TaosCtlCall> calls;
    for (TaosCtlCall &call : taosctl_journal())
        if (call.function == function)
            calls.push_back(std::move(call));
    return calls;
}

inline int countCalls(const char *function)
{
    return int(callsOf(function).size());
}

inline QString argText(const Arg &arg)
{
    return arg ? QString::fromStdString(*arg) : QStringLiteral("<null>");
}

// Every test function starts from the server's initial state with the journal on and its
// lines captured, and ends by putting the server back.
inline std::unique_ptr<LogCapture> beginServerCase()
{
    taosctl_reset();
    taosctl_journal_enable(true);
    return std::make_unique<LogCapture>();
}

inline void endServerCase(std::unique_ptr<LogCapture> &log)
{
    log.reset();
    taosctl_journal_enable(false);
    taosctl_reset();
}

// The same client, started: connected when the default database exists.
inline std::unique_ptr<Halvern> connectedClient()
{
    auto client = rootClient();
    client->start();
    return client;
}

// Creates the database every client names by default, runs the statements in it and empties
// the journal, so that a test's journal starts with its own calls.
inline void createDefaultDatabase(const QList<QByteArray> &statements = {})
{
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    QCOMPARE(admin.run("CREATE DATABASE taosdata KEEP 36500"), QString());
    QCOMPARE(admin.run("USE taosdata"), QString());
    for (const QByteArray &sql : statements)
        QCOMPARE(admin.run(sql), QString());
    taosctl_journal_clear();
}

#endif // HALVERN_TEST_SUPPORT_H
