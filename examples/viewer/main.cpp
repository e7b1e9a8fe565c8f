// halvern-viewer: a Qt Widgets application over Halvern. It shows the rows of a topic in a
// table as they arrive, and runs the statements typed into its field; Halvern's lines about
// failures go to its status bar.
//
// It prepares the server with the client library's own connection first (the database
// taosdata, the table d1001 and the topic topic_meters over it, each created where missing),
// as the README host does.
//
//   halvern-viewer [--host H] [--port N] [--user U] [--password P]
//                  [--exec SQL]... [--screenshot FILE [--rows N]]
//
// --exec runs a statement as if it were typed and run. --screenshot waits until the table shows
// N rows (default 1), saves a picture of the window to FILE, prints the rows the table shows and
// quits: that is how the tests start it (with QT_QPA_PLATFORM=offscreen) and how the README's
// picture is made.
#include "Halvern.h"
#include "HalvernDiagnostics.h"
#include "ServerOptions.h"
#include "taos.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cstdio>

namespace {

constexpr char kTopic[] = "topic_meters";
constexpr int kScreenshotTimeoutMs = 20000;

struct Options : ServerOptions
{
    QStringList statements;
    QString screenshot;
    int rows = 1;
};

// The database, table and topic the window shows, created where missing; empty when they are
// there, else why not.
QString prepareServer(const Options &o)
{
    TAOS *conn = taos_connect(o.host.constData(), o.user.constData(), o.password.constData(),
                              nullptr, uint16_t(o.port));
    if (!conn)
        return QStringLiteral("cannot connect: %1").arg(QString::fromUtf8(taos_errstr(nullptr)));
    QString error;
    for (const char *sql : {"CREATE DATABASE IF NOT EXISTS taosdata",
                            "CREATE TABLE IF NOT EXISTS taosdata.d1001 "
                            "(ts TIMESTAMP, current FLOAT, voltage INT, phase FLOAT)",
                            "CREATE TOPIC IF NOT EXISTS topic_meters AS SELECT * FROM taosdata.d1001"}) {
        TAOS_RES *res = taos_query(conn, sql);
        if (taos_errno(res) != 0 && error.isEmpty())
            error = QStringLiteral("%1: %2").arg(QLatin1String(sql), QString::fromUtf8(taos_errstr(res)));
        taos_free_result(res);
    }
    taos_close(conn);
    return error;
}

class ViewerWindow : public QMainWindow
{
public:
    explicit ViewerWindow(const Options &options)
    {
        setWindowTitle(QStringLiteral("Halvern viewer: %1").arg(QLatin1String(kTopic)));
        auto *central = new QWidget(this);
        auto *layout = new QVBoxLayout(central);
        auto *entry = new QHBoxLayout;
        statement = new QLineEdit(central);
        statement->setPlaceholderText(QStringLiteral("A statement, e.g. INSERT INTO d1001 VALUES (now, 10.3, 219, 0.31)"));
        runButton = new QPushButton(QStringLiteral("Run"), central);
        entry->addWidget(new QLabel(QStringLiteral("SQL:"), central));
        entry->addWidget(statement, 1);
        entry->addWidget(runButton);
        layout->addLayout(entry);
        table = new QTableWidget(0, 3, central);
        table->setHorizontalHeaderLabels(
            {QStringLiteral("received"), QStringLiteral("topic"), QStringLiteral("row")});
        table->horizontalHeader()->setStretchLastSection(true);
        table->verticalHeader()->setVisible(false);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(table, 1);
        setCentralWidget(central);
        statusBar()->showMessage(QStringLiteral("connecting to %1").arg(QString::fromUtf8(options.host)));
        resize(760, 320);

        connect(runButton, &QPushButton::clicked, this, &ViewerWindow::runStatement);
        connect(statement, &QLineEdit::returnPressed, this, &ViewerWindow::runStatement);

        client.Setup(options.host.constData(), options.user.constData(),
                     options.password.constData(), options.port);
        // Rows arrive on a pool thread: copy them and hand them to the window's thread.
        QPointer<ViewerWindow> self(this);
        client.subscribe(QString::fromLatin1(kTopic), [self](const char *topic, const char *row) {
            const QString t = QString::fromUtf8(topic), r = QString::fromUtf8(row);
            QMetaObject::invokeMethod(
                qApp, [self, t, r] {
                    if (self)
                        self->addRow(t, r);
                },
                Qt::QueuedConnection);
        });
    }

    void start()
    {
        client.start();
        if (!failed)
            statusBar()->showMessage(QStringLiteral("subscribed to %1").arg(QLatin1String(kTopic)));
    }

    // As if typed into the field and run.
    void type(const QString &sql)
    {
        statement->setText(sql);
        runButton->click();
    }

    // A failure Halvern reported, on the window's thread.
    void showFailure(const QString &text)
    {
        failed = true;
        statusBar()->showMessage(text);
    }

    QString status() const { return statusBar()->currentMessage(); }
    int rowCount() const { return table->rowCount(); }
    QString rowText(int row) const { return table->item(row, 2)->text(); }

private:
    void runStatement()
    {
        const QString sql = statement->text().trimmed();
        if (sql.isEmpty())
            return;
        failed = false;
        // A failure is reported on this thread before exec returns (see showFailure).
        client.exec(sql);
        if (!failed)
            statusBar()->showMessage(QStringLiteral("ran: %1").arg(sql));
        statement->clear();
    }

    void addRow(const QString &topic, const QString &row)
    {
        const int at = table->rowCount();
        table->insertRow(at);
        table->setItem(at, 0, new QTableWidgetItem(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))));
        table->setItem(at, 1, new QTableWidgetItem(topic));
        table->setItem(at, 2, new QTableWidgetItem(row));
        table->resizeColumnToContents(0);
        table->resizeColumnToContents(1);
        table->scrollToBottom();
    }

    QLineEdit *statement = nullptr;
    QPushButton *runButton = nullptr;
    QTableWidget *table = nullptr;
    bool failed = false;
    Halvern client;
};

QPointer<ViewerWindow> g_window;
QtMessageHandler g_previousHandler = nullptr;

// Halvern's failures go to the status bar as well as to the previous handler. Lines written on
// the window's thread (a failed statement, a failed connection) are shown at once; the loop's
// are queued to it.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const HalvernDiagnostic line = HalvernDiagnostic::fromMessage(type, context, text);
    QString shown;
    switch (line.kind) {
    case HalvernDiagnostic::StatementFailed:
        shown = QStringLiteral("statement failed: %1").arg(line.reason);
        break;
    case HalvernDiagnostic::ConnectionReason:
        shown = QStringLiteral("connection failed: %1").arg(line.reason);
        break;
    case HalvernDiagnostic::NotHalvern:
    case HalvernDiagnostic::StatementReason:
    case HalvernDiagnostic::ConnectionFailed:
        break;
    default:
        shown = line.message;
        break;
    }
    if (!shown.isEmpty()) {
        QMetaObject::invokeMethod(
            qApp, [shown] {
                if (g_window)
                    g_window->showFailure(shown);
            },
            QThread::currentThread() == qApp->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
    }
    g_previousHandler(type, context, text);
}

// Returns -1 when the options are good, else the exit code (after printing why).
int parseOptions(const QCoreApplication &app, Options &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the rows of topic %1 as they arrive, and runs the statements typed into its field.")
                                         .arg(QLatin1String(kTopic)));
    const QCommandLineOption help = parser.addHelpOption();
    const ServerOptionParser server(parser);
    const QCommandLineOption exec(QStringLiteral("exec"),
                                  QStringLiteral("Run a statement as if typed (repeatable)."),
                                  QStringLiteral("sql"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Once the table shows --rows rows, save the window to a PNG file, print the "
                       "rows and quit."),
        QStringLiteral("file"));
    const QCommandLineOption rows(QStringLiteral("rows"),
                                  QStringLiteral("Rows to wait for before --screenshot (default 1)."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({exec, screenshot, rows});

    const auto usageError = [&parser](const QString &why) { return ::usageError("halvern-viewer", parser, why); };
    if (const int code = parseArguments("halvern-viewer", parser, app.arguments(), help); code >= 0)
        return code;
    if (const QString wrong = server.read(parser, options); !wrong.isEmpty())
        return usageError(wrong);
    bool ok = false;
    options.rows = parser.value(rows).toInt(&ok);
    if (!ok || options.rows < 1)
        return usageError(QStringLiteral("--rows takes a number from 1"));
    options.statements = parser.values(exec);
    options.screenshot = parser.value(screenshot);
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The options first, without a display: --help and a bad option need no window system.
    // (Qt's own -platform option is not taken; QT_QPA_PLATFORM chooses the platform.)
    Options options;
    {
        const QCoreApplication parsing(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("halvern-viewer"));
        if (const int code = parseOptions(parsing, options); code >= 0)
            return code;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvern-viewer"));

    const QString prepareError = prepareServer(options);
    if (!prepareError.isEmpty()) {
        std::fprintf(stderr, "halvern-viewer: %s\n", qPrintable(prepareError));
        return 1;
    }

    g_previousHandler = qInstallMessageHandler(messageHandler);
    ViewerWindow window(options);
    g_window = &window;
    window.show();
    window.start();
    for (const QString &sql : std::as_const(options.statements))
        window.type(sql);

    int code = 0;
    QTimer poll;
    if (!options.screenshot.isEmpty()) {
        // Looks until the rows are in, then saves the picture and quits; gives up after a while.
        QTimer::singleShot(kScreenshotTimeoutMs, &app, [&] {
            std::fprintf(stderr, "halvern-viewer: %d of %d rows after %d s\n", window.rowCount(),
                         options.rows, kScreenshotTimeoutMs / 1000);
            code = 1;
            app.quit();
        });
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (window.rowCount() < options.rows)
                return;
            poll.stop();
            if (!window.grab().save(options.screenshot, "PNG")) {
                std::fprintf(stderr, "halvern-viewer: cannot write %s\n", qPrintable(options.screenshot));
                code = 1;
            }
            for (int i = 0; i < window.rowCount(); ++i)
                std::printf("view row %d: %s\n", i + 1, qPrintable(window.rowText(i)));
            std::printf("status: %s\n", qPrintable(window.status()));
            std::fflush(stdout);
            app.quit();
        });
        poll.start(20);
    }
    const int rc = app.exec();
    g_window = nullptr;
    qInstallMessageHandler(g_previousHandler);
    return code ? code : rc;
}
