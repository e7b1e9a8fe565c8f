// A host that returns from main while HalvernConsumers consume ends within the bound Halvern's
// clients meet: at most 2 s after main returned, and ten consumers closing slowly close together.
#include <QtCore/QProcess>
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
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The leaked consumer is the point of the case, not a fault of the library.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        // So is the thread it leaves unjoined, once the application's end has stopped it.
        env.insert(QStringLiteral("TSAN_OPTIONS"),
                   env.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":report_thread_leaks=0"));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(HALVERN_CONSUMER_EXIT_HOST), {mode});
        QVERIFY(host.waitForStarted(10000));
        QVERIFY(host.waitForReadyRead(60000));
        QCOMPARE(host.readLine().trimmed(), QByteArray("returning"));
        const bool slow = mode == QLatin1String("slowclose");
        const bool exited = host.waitForFinished(slow ? 6000 : 2000);
        if (!exited) {
            host.kill();
            host.waitForFinished();
        }
        QVERIFY2(exited, "the host did not exit within its bound of returning from main");
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        const QByteArray rest = host.readAll();
        QVERIFY2(rest.contains("open consumers: 0\n"), rest.constData());
        const int at = rest.indexOf("quit took: ");
        QVERIFY2(at >= 0, rest.constData());
        const int ms = rest.mid(at + 11, rest.indexOf(' ', at + 11) - at - 11).toInt();
        qInfo("quit took %d ms", ms);
        if (slow)
            QVERIFY2(ms >= 1000 && ms < 3000, rest.constData()); // one close for all ten
    }
};

QTEST_GUILESS_MAIN(ConsumerExitTest)
#include "tst_consumer_exit.moc"
