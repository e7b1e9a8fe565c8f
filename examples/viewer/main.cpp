// halvern-viewer: a Qt Widgets application over Halvern. It consumes a topic with
// HalvernConsumer and shows its rows in a table as they arrive, typed, under their columns'
// names, timestamps as dates, with a chart of a numeric column picked by the user over time. It
// runs the statements typed into its field through QtSql (HalvernSqlDriver): a SELECT's rows go
// to a tab of their own, through a QSqlQueryModel; a failure goes to its status bar.
//
// It prepares the server through QtSql first (the database taosdata, the table d1001 and the
// topic topic_meters over it, each created where missing), as the README host does.
//
//   halvern-viewer [--host H] [--port N] [--user U] [--password P] [--chart COLUMN]
//                  [--exec SQL]... [--screenshot FILE [--rows N]]
//
// --exec runs a statement as if it were typed and run, once the consumer is consuming. --chart
// picks the charted column (default: the first numeric one). --screenshot waits until the table
// shows N rows (default 1), saves a picture of the window to FILE, prints the columns, the rows
// the table shows and the chart's points, and quits: that is how the tests start it (with
// QT_QPA_PLATFORM=offscreen) and how the README's picture is made.
#include "HalvernConsumer.h"
#include "HalvernSqlDriver.h"
#include "ServerOptions.h"
#include "taos.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtSql/QSqlQueryModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <limits>
#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using namespace QtCharts;
#endif

namespace {

constexpr char kTopic[] = "topic_meters";
constexpr char kConnection[] = "halvern-viewer";
constexpr int kScreenshotTimeoutMs = 20000;

struct Options : ServerOptions
{
    QStringList statements;
    QString screenshot;
    QString chart;
    int rows = 1;
};

bool isNumeric(int type)
{
    return (type >= TSDB_DATA_TYPE_TINYINT && type <= TSDB_DATA_TYPE_DOUBLE)
        || (type >= TSDB_DATA_TYPE_UTINYINT && type <= TSDB_DATA_TYPE_UBIGINT);
}

// A cell as the table shows it: a timestamp as its date and time in UTC, text as it is.
QString shown(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODateWithMs);
    if (value.userType() == QMetaType::Float)
        return QString::number(double(value.toFloat()), 'g', 7); // a FLOAT's digits, not a double's
    if (value.userType() == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toHex());
    return value.toString();
}

// A QtSql connection of the options' server; open, or with the error of its open.
QSqlDatabase openDatabase(const Options &o, const QString &name, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver, name);
    db.setHostName(QString::fromUtf8(o.host));
    if (o.port)
        db.setPort(int(o.port));
    db.setUserName(QString::fromUtf8(o.user));
    db.setPassword(QString::fromUtf8(o.password));
    db.setDatabaseName(database);
    db.open();
    return db;
}

// The database, table and topic the window shows, created where missing; empty when they are
// there, else why not.
QString prepareServer(const Options &o)
{
    const QString name = QStringLiteral("halvern-viewer-setup");
    QString error;
    {
        QSqlDatabase db = openDatabase(o, name, QString());
        if (!db.isOpen()) {
            error = QStringLiteral("cannot connect: %1").arg(db.lastError().databaseText());
        } else {
            QSqlQuery q(db);
            for (const char *sql : {"CREATE DATABASE IF NOT EXISTS taosdata",
                                    "CREATE TABLE IF NOT EXISTS taosdata.d1001 "
                                    "(ts TIMESTAMP, current FLOAT, voltage INT, phase FLOAT)",
                                    "CREATE TOPIC IF NOT EXISTS topic_meters AS SELECT * FROM taosdata.d1001"}) {
                if (!q.exec(QString::fromLatin1(sql)) && error.isEmpty())
                    error = QStringLiteral("%1: %2").arg(QLatin1String(sql), q.lastError().databaseText());
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// A query's rows as the topic's table shows its cells.
class QueryModel : public QSqlQueryModel
{
public:
    using QSqlQueryModel::QSqlQueryModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        const QVariant value = QSqlQueryModel::data(index, role);
        if (role == Qt::DisplayRole)
            return shown(value);
        if (role == Qt::TextAlignmentRole && index.isValid()) {
            const int type = QSqlQueryModel::data(index, Qt::DisplayRole).userType();
            if (type != QMetaType::QString && type != QMetaType::QByteArray && type != QMetaType::QDateTime)
                return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
        }
        return value;
    }
};

class ViewerWindow : public QMainWindow
{
public:
    explicit ViewerWindow(const Options &options) : chartColumnName(options.chart)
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

        // The topic's rows: the table beside the chart of one column.
        views = new QTabWidget(central);
        auto *rowsView = new QSplitter(Qt::Horizontal, views);
        table = new QTableWidget(0, 0, rowsView);
        table->verticalHeader()->setVisible(false);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        auto *chartPanel = new QWidget(rowsView);
        auto *chartLayout = new QVBoxLayout(chartPanel);
        chartLayout->setContentsMargins(0, 0, 0, 0);
        auto *pick = new QHBoxLayout;
        columnPicker = new QComboBox(chartPanel);
        pick->addWidget(new QLabel(QStringLiteral("Chart of:"), chartPanel));
        pick->addWidget(columnPicker, 1);
        chartLayout->addLayout(pick);
        series = new QLineSeries;
        auto *chart = new QChart;
        chart->legend()->hide();
        chart->addSeries(series);
        timeAxis = new QDateTimeAxis;
        timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
        timeAxis->setTickCount(4);
        timeAxis->setTitleText(QStringLiteral("time (UTC)"));
        valueAxis = new QValueAxis;
        chart->addAxis(timeAxis, Qt::AlignBottom);
        chart->addAxis(valueAxis, Qt::AlignLeft);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
        chartView = new QChartView(chart, chartPanel);
        chartView->setRenderHint(QPainter::Antialiasing);
        chartLayout->addWidget(chartView, 1);
        rowsView->addWidget(table);
        rowsView->addWidget(chartPanel);
        rowsView->setStretchFactor(0, 1);
        rowsView->setStretchFactor(1, 1);
        rowsView->setSizes({480, 520});
        views->addTab(rowsView, QStringLiteral("Rows of %1").arg(QLatin1String(kTopic)));
        // The rows of the last SELECT run from the field.
        queryModel = new QueryModel(this);
        queryView = new QTableView(views);
        queryView->verticalHeader()->setVisible(false);
        queryView->setModel(queryModel);
        views->addTab(queryView, QStringLiteral("Query"));
        layout->addWidget(views, 1);
        setCentralWidget(central);
        statusBar()->showMessage(QStringLiteral("connecting to %1").arg(QString::fromUtf8(options.host)));
        resize(1020, 460);

        connect(runButton, &QPushButton::clicked, this, &ViewerWindow::runStatement);
        connect(statement, &QLineEdit::returnPressed, this, &ViewerWindow::runStatement);
        connect(columnPicker, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ViewerWindow::chartColumn);

        // Statements run through QtSql, on a connection of the window's thread.
        db = openDatabase(options, QString::fromLatin1(kConnection), QStringLiteral("taosdata"));
        if (!db.isOpen())
            showFailure(QStringLiteral("connection failed: %1").arg(db.lastError().databaseText()));

        // Rows come typed, on this thread, from a consumer group of the viewer's own.
        consumer.setHostName(QString::fromUtf8(options.host));
        consumer.setPort(quint16(options.port));
        consumer.setUserName(QString::fromUtf8(options.user));
        consumer.setPassword(QString::fromUtf8(options.password));
        consumer.setTopics({QString::fromLatin1(kTopic)});
        connect(&consumer, &HalvernConsumer::rowsReceived, this, &ViewerWindow::addRows);
        connect(&consumer, &HalvernConsumer::errorOccurred, this, [this](const HalvernError &error) {
            showFailure(QStringLiteral("consumer: %1").arg(error.text()));
        });
        connect(&consumer, &HalvernConsumer::stateChanged, this, [this](HalvernConsumer::State state) {
            if (state == HalvernConsumer::Consuming) {
                if (!failed)
                    statusBar()->showMessage(QStringLiteral("consuming %1").arg(QLatin1String(kTopic)));
                // What was to be run once rows come back: they do from now on.
                const QStringList waiting = std::exchange(pending, {});
                for (const QString &sql : waiting)
                    type(sql);
            } else if (state == HalvernConsumer::Retrying) {
                failed = true;
            }
        });
    }

    // Starts the consumer and the statement connection; statements given before the consumer
    // consumes wait for it.
    void start(const QStringList &statements)
    {
        pending = statements;
        consumer.start();
    }

    // Closes the statement connection; the window is done.
    void finish()
    {
        queryModel->clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromLatin1(kConnection));
    }

    // As if typed into the field and run.
    void type(const QString &sql)
    {
        statement->setText(sql);
        runButton->click();
    }

    // A failure, on the window's thread.
    void showFailure(const QString &text)
    {
        failed = true;
        statusBar()->showMessage(text);
    }

    QString status() const { return statusBar()->currentMessage(); }
    int rowCount() const { return table->rowCount(); }
    QString rowText(int row) const
    {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(row, c) ? table->item(row, c)->text() : QString());
        return cells.join(QLatin1Char(' '));
    }
    QString columns() const
    {
        QStringList names;
        for (int c = 0; c < table->columnCount(); ++c)
            names << table->horizontalHeaderItem(c)->text();
        return names.join(QLatin1Char(' '));
    }
    QString chartText() const
    {
        return QStringLiteral("%1, %2 points").arg(columnPicker->currentText()).arg(series->count());
    }
    // The last SELECT's columns and rows, as its tab shows them.
    QString queryColumns() const
    {
        QStringList names;
        for (int c = 0; c < queryModel->columnCount(); ++c)
            names << queryModel->headerData(c, Qt::Horizontal).toString();
        return names.join(QLatin1Char(' '));
    }
    int queryRowCount() const { return queryModel->rowCount(); }
    QString queryRowText(int row) const
    {
        QStringList cells;
        for (int c = 0; c < queryModel->columnCount(); ++c)
            cells << queryModel->data(queryModel->index(row, c), Qt::DisplayRole).toString();
        return cells.join(QLatin1Char(' '));
    }

private:
    void runStatement()
    {
        const QString sql = statement->text().trimmed();
        if (sql.isEmpty())
            return;
        failed = false;
        statement->clear();
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            const QSqlError error = q.lastError();
            showFailure(QStringLiteral("statement failed: %1").arg(error.databaseText().isEmpty() ? error.text() : error.databaseText()));
            return;
        }
        if (!q.isSelect()) {
            statusBar()->showMessage(QStringLiteral("ran: %1 (%2 rows)").arg(sql).arg(q.numRowsAffected()));
            return;
        }
        // The model reads the rows as the view scrolls to them.
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
        queryModel->setQuery(std::move(q));
#else
        queryModel->setQuery(q);
#endif
        views->setCurrentWidget(queryView);
        queryView->resizeColumnsToContents();
        statusBar()->showMessage(QStringLiteral("ran: %1").arg(sql));
    }

    // The first batch names the columns: the table's headers and the chart's choices.
    void setColumns(const HalvernRowBatch &batch)
    {
        fields = batch.fields();
        table->setColumnCount(fields.size());
        QStringList names;
        for (const HalvernField &f : std::as_const(fields))
            names << f.name;
        table->setHorizontalHeaderLabels(names);
        const QSignalBlocker blocked(columnPicker);
        for (int c = 0; c < fields.size(); ++c)
            if (isNumeric(fields.at(c).type))
                columnPicker->addItem(fields.at(c).name, c);
        int chosen = chartColumnName.isEmpty() ? 0 : columnPicker->findText(chartColumnName);
        columnPicker->setCurrentIndex(chosen < 0 ? 0 : chosen);
        chartColumn();
    }

    void addRows(const HalvernRowBatch &batch)
    {
        if (fields.isEmpty())
            setColumns(batch);
        if (batch.fields() != fields)
            return; // another table's columns: this view shows one kind of row
        for (int r = 0; r < batch.rowCount(); ++r) {
            const int at = table->rowCount();
            table->insertRow(at);
            QVariantList values;
            for (int c = 0; c < batch.columnCount(); ++c) {
                const QVariant value = batch.value(r, c);
                values << value;
                auto *item = new QTableWidgetItem(shown(value));
                if (isNumeric(fields.at(c).type))
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table->setItem(at, c, item);
            }
            rows << values;
            plot(values);
        }
        table->resizeColumnsToContents();
        table->scrollToBottom();
    }

    // Plots the picked column of every row received so far.
    void chartColumn()
    {
        series->clear();
        low = std::numeric_limits<double>::max();
        high = std::numeric_limits<double>::lowest();
        first = last = QDateTime();
        for (const QVariantList &values : std::as_const(rows))
            plot(values);
    }

    void plot(const QVariantList &values)
    {
        const int column = columnPicker->currentData().isValid() ? columnPicker->currentData().toInt() : -1;
        if (column < 0 || values.isEmpty() || values.at(column).isNull() || values.at(0).isNull())
            return;
        const QDateTime when = values.at(0).toDateTime();
        const double value = values.at(column).toDouble();
        series->append(double(when.toMSecsSinceEpoch()), value);
        low = std::min(low, value);
        high = std::max(high, value);
        if (!first.isValid() || when < first)
            first = when;
        if (!last.isValid() || when > last)
            last = when;
        // A margin around the points, and a second at least across.
        const double margin = high > low ? (high - low) / 10 : 1;
        valueAxis->setRange(low - margin, high + margin);
        timeAxis->setRange(first.addMSecs(-500), std::max(last, first.addMSecs(1000)).addMSecs(500));
    }

    QLineEdit *statement = nullptr;
    QueryModel *queryModel = nullptr;
    QTableView *queryView = nullptr;
    QPushButton *runButton = nullptr;
    QTabWidget *views = nullptr;
    QTableWidget *table = nullptr;
    QComboBox *columnPicker = nullptr;
    QChartView *chartView = nullptr;
    QLineSeries *series = nullptr;
    QDateTimeAxis *timeAxis = nullptr;
    QValueAxis *valueAxis = nullptr;
    QVector<HalvernField> fields;
    QList<QVariantList> rows;
    QString chartColumnName;
    QStringList pending;
    double low = 0, high = 0;
    QDateTime first, last;
    bool failed = false;
    QSqlDatabase db;
    HalvernConsumer consumer;
};

// Returns -1 when the options are good, else the exit code (after printing why).
int parseOptions(const QCoreApplication &app, Options &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the rows of topic %1 as they arrive, and runs the statements typed into its field; "
        "a SELECT's rows go to a tab of their own.")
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
    const QCommandLineOption chart(QStringLiteral("chart"),
                                   QStringLiteral("The numeric column to chart (default: the first)."),
                                   QStringLiteral("column"));
    parser.addOptions({exec, screenshot, rows, chart});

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
    options.chart = parser.value(chart);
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

    ViewerWindow window(options);
    window.show();
    window.start(options.statements);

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
            std::printf("view columns: %s\n", qPrintable(window.columns()));
            for (int i = 0; i < window.rowCount(); ++i)
                std::printf("view row %d: %s\n", i + 1, qPrintable(window.rowText(i)));
            std::printf("chart: %s\n", qPrintable(window.chartText()));
            if (window.queryRowCount() > 0) {
                std::printf("query columns: %s\n", qPrintable(window.queryColumns()));
                for (int i = 0; i < window.queryRowCount(); ++i)
                    std::printf("query row %d: %s\n", i + 1, qPrintable(window.queryRowText(i)));
            }
            std::printf("status: %s\n", qPrintable(window.status()));
            std::fflush(stdout);
            app.quit();
        });
        poll.start(20);
    }
    const int rc = app.exec();
    window.finish();
    return code ? code : rc;
}
