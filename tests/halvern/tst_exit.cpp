#include <QtCore/QElapsedTimer>
#include "ExitHost.h"

#include <QtTest/QTest>

// A host that returns from main while a consume loop runs must exit: Qt waits for the global
// pool at application shutdown and at exit, and a loop never finishes by itself.
class ExitTest : public QObject
{
    Q_OBJECT

private slots:
    void hostExits_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("client parented to the application") << QStringLiteral("parented");
        QTest::newRow("client never deleted") << QStringLiteral("leaked");
        QTest::newRow("no application object") << QStringLiteral("noapp");
        QTest::newRow("twenty clients") << QStringLiteral("many");
        QTest::newRow("ten clients closing slowly") << QStringLiteral("slowclose");
        QTest::newRow("client started while the application waits for the pool") << QStringLiteral("late");
        QTest::newRow("client started after Halvern's shutdown routine, before Qt's closing flag")
            << QStringLiteral("afterhooks");
        // A callback that hands its rows to the main thread with a blocking queued call, while
        // rows keep arriving: destroying the client, or the application, waits for it only so
        // long, since the main thread it waits for is the one destroying.
        QTest::newRow("client deleted while its callback waits for the main thread") << QStringLiteral("blockdelete");
        QTest::newRow("application ends while a callback waits for the main thread") << QStringLiteral("blockexit");
    }

    void hostExits()
    {
        QFETCH(QString, mode);
        // Ten consumers closing in 1 s each must close together, not one after another.
        const bool slow = mode == QLatin1String("slowclose");
        QByteArray rest;
        runExitHost(QStringLiteral(HALVERN_EXIT_HOST), mode, 30000, slow ? 6000 : 2000, LeftOnPurpose::Objects, &rest);
        if (QTest::currentTestFailed())
            return;

        // Every loop had closed its consumer before static destruction began.
        QVERIFY2(rest.contains("open consumers: 0\n"), rest.constData());
        if (slow) {
            // About one close (1 s) for all ten, where one after another they take 10 s.
            const int ms = numberAfter(rest, "quit took: ");
            QVERIFY2(ms >= 1000 && ms < 3000, rest.constData());
        }
        if (mode == QLatin1String("many")) {
            // Every loop was asked to stop before any was waited for: each loop polls at most
            // once more after the first of them closed its consumer (asked one after another,
            // the later ones went on polling while the earlier ones were waited for).
            const int at = rest.indexOf("polls after the first close: ");
            QVERIFY2(at >= 0, rest.constData());
            const int polls = rest.mid(at + 29, rest.indexOf('\n', at) - at - 29).toInt();
            QVERIFY2(polls <= 20, rest.constData());
        }
        if (mode == QLatin1String("blockdelete")) {
            // The destructor said once that the callback was still running and returned; the
            // loop ended once the slot, and so the callback, returned, delivering no later row.
            QCOMPARE(rest.count("consume loop not stopped, reason: its row callback has not returned within 100 ms; "
                                "the loop ends once it returns\n"),
                     1);
            QVERIFY2(rest.contains("rows after delete: 0\n"), rest.constData());
            QVERIFY2(rest.contains("delete took: "), rest.constData());
            qInfo("%s", rest.mid(rest.indexOf("delete took: ")).left(rest.indexOf('\n', rest.indexOf("delete took: "))
                                                                         - rest.indexOf("delete took: ")).constData());
        }
        if (mode == QLatin1String("blockexit")) {
            // Said once, at the bound; the cancelled call returned and the loop stopped.
            QCOMPARE(rest.count(" consume loop not stopped, reason: "), 1);
            QVERIFY2(rest.contains(" consume loop not stopped, reason: 1 row callback(s) still running 100 ms into the "
                                   "shutdown; calls waiting for this thread are cancelled, their rows not delivered\n"),
                     rest.constData());
        }
        if (mode == QLatin1String("late") || mode == QLatin1String("afterhooks")) {
            // The late client connected, launched no loop and said why.
            QVERIFY2(rest.contains(" consume loop not started, reason: the application is shutting down\n"),
                     rest.constData());
            QVERIFY2(rest.contains("late start returned\n"), rest.constData());
        }
    }
};

QTEST_GUILESS_MAIN(ExitTest)
#include "tst_exit.moc"
