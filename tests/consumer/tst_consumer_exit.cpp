// A host that returns from main while HalvernConsumers consume ends within the bound Halvern's
// clients meet: at most 2 s after main returned, and ten consumers closing slowly close together.
#include "ExitHost.h"

#include <QtTest/QTest>

class ConsumerExitTest : public QObject
{
    Q_OBJECT

private slots:
    void hostExits_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("consumer parented to the application") << QStringLiteral("parented");
        QTest::newRow("consumer never deleted") << QStringLiteral("leaked");
        QTest::newRow("ten consumers closing slowly") << QStringLiteral("slowclose");
    }

    void hostExits()
    {
        QFETCH(QString, mode);
        const bool slow = mode == QLatin1String("slowclose");
        // The leaked consumer is the point of a case, not a fault of the library; so is the
        // thread it leaves unjoined, once the application's end has stopped it.
        QByteArray rest;
        runExitHost(QStringLiteral(HALVERN_CONSUMER_EXIT_HOST), mode, 60000, slow ? 6000 : 2000,
                    LeftOnPurpose::ObjectsAndThreads, &rest);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(rest.contains("open consumers: 0\n"), rest.constData());
        const int ms = numberAfter(rest, "quit took: ");
        QVERIFY2(ms >= 0, rest.constData());
        qInfo("quit took %d ms", ms);
        if (slow)
            QVERIFY2(ms >= 1000 && ms < 3000, rest.constData()); // one close for all ten
    }
};

QTEST_GUILESS_MAIN(ConsumerExitTest)
#include "tst_consumer_exit.moc"
