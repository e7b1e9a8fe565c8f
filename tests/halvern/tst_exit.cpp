#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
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
    }

    void hostExits()
    {
        QFETCH(QString, mode);
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The leaked client is the point of the case, not a fault of the library.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(HALVERN_EXIT_HOST), {mode});
        QVERIFY(host.waitForStarted(10000));
        // Until main returns, the time is the host's set-up; from then on it must end promptly.
        QVERIFY(host.waitForReadyRead(30000));
        QCOMPARE(host.readLine().trimmed(), QByteArray("returning"));
        const bool exited = host.waitForFinished(2000);
        if (!exited) {
            host.kill();
            host.waitForFinished();
        }
        QVERIFY2(exited, "the host did not exit within 2 s of returning from main");
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ExitTest)
#include "tst_exit.moc"
