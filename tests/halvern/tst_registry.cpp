#include <QtCore/QProcess>
#include <QtTest/QTest>

// A constructor that empties the topic registry while a client that subscribed has not started
// takes that client's topics: it says so, once per process. Emptying what no waiting client
// needs says nothing. Each case runs in a process of its own (registry_host).
class RegistryTest : public QObject
{
    Q_OBJECT

private slots:
    void constructorSaysWhenItTakesTopics_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("lines");
        QTest::newRow("another subscribed, not started") << QStringLiteral("unstarted") << 1;
        QTest::newRow("twice: said once") << QStringLiteral("twice") << 1;
        // Its topics are still needed: the next start tries again.
        QTest::newRow("another's start failed") << QStringLiteral("failed") << 1;
        QTest::newRow("another started") << QStringLiteral("started") << 0;
        QTest::newRow("another destroyed") << QStringLiteral("destroyed") << 0;
    }

    void constructorSaysWhenItTakesTopics()
    {
        QFETCH(QString, mode);
        QFETCH(int, lines);
        QProcess host;
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(HALVERN_REGISTRY_HOST), {mode});
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        const QByteArray out = host.readAll();
        QByteArrayList expected;
        for (int i = 0; i < lines; ++i)
            expected.append("topic registry emptied, reason: a client was constructed after "
                            "another subscribed and before it started; 1 topic(s) gone "
                            "(construct every client first)");
        expected.append("done");
        expected.append(QByteArray());
        QCOMPARE(out.split('\n'), expected);
    }
};

QTEST_GUILESS_MAIN(RegistryTest)
#include "tst_registry.moc"
