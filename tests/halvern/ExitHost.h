// Runs a host program that returns from main while consumers consume, as the exit tests do: it
// prints "returning" as main returns and must end within a bound of that.
#ifndef HALVERN_TEST_EXIT_HOST_H
#define HALVERN_TEST_EXIT_HOST_H

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtTest/QTest>

enum class LeftOnPurpose { Objects, ObjectsAndThreads };

// Runs PROGRAM MODE, allowing setupMs until main returns and exitMs from then on, and leaves in
// *rest what it printed after "returning". A failure fails the calling test: the caller returns
// when QTest::currentTestFailed(). What the host leaks on purpose (the point of its case) is
// not reported by the sanitizers.
inline void runExitHost(const QString &program, const QString &mode, int setupMs, int exitMs, LeftOnPurpose left,
                        QByteArray *rest)
{
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    if (left == LeftOnPurpose::ObjectsAndThreads)
        env.insert(QStringLiteral("TSAN_OPTIONS"),
                   env.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":report_thread_leaks=0"));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(program, {mode});
    QVERIFY(host.waitForStarted(10000));
    // Until main returns, the time is the host's set-up; from then on it must end promptly.
    QVERIFY(host.waitForReadyRead(setupMs));
    QCOMPARE(host.readLine().trimmed(), QByteArray("returning"));
    const bool exited = host.waitForFinished(exitMs);
    if (!exited) {
        host.kill();
        host.waitForFinished();
    }
    QVERIFY2(exited, qPrintable(QStringLiteral("the host did not exit within %1 ms of returning from main").arg(exitMs)));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    *rest = host.readAll();
}

// The number after LABEL in TEXT ("quit took: 1003 ms" gives 1003), -1 when LABEL is not there.
inline int numberAfter(const QByteArray &text, const QByteArray &label)
{
    const int at = text.indexOf(label);
    if (at < 0)
        return -1;
    const int from = at + label.size();
    int to = from;
    while (to < text.size() && text.at(to) >= '0' && text.at(to) <= '9')
        ++to;
    return text.mid(from, to - from).toInt();
}

#endif
