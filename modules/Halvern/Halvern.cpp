#include "Halvern.h"

#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QTextCodec>
#include <QtCore/QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>


// Every diagnostic line starts with the emitting file and line; the message context carries
// them too (QT_MESSAGELOGCONTEXT is defined for this module).
#define HALVERN_LOG qDebug() << __FILE__ << __LINE__

namespace {

// Guards the topic registry and every client's settings and row callback: the host's thread
// writes them while a loop may be starting on a pool thread.
std::mutex g_mutex;

// Held while a loop is handed to the pool and taken first by the loop's task: the pool's own
// hand-over is invisible to the race checker, this makes the order visible.
std::mutex g_launchMutex;

// The process-wide topic registry, in the locale's 8-bit encoding, in registration order.
QList<QByteArray> g_lstTopics;

// How long one poll waits for a message, in milliseconds; also bounds how long a stop waits.
constexpr int32_t kPollTimeoutMs = 100;

// How long start() waits at most for its loop's subscription attempt.
constexpr int kStartWaitMs = 5000;

// Row text up to this size is rendered on the stack; longer rows get a buffer of their own.
constexpr size_t kSmallRowBuffer = 1024;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// A token of a statement, as far as the masking of passwords needs to tell them apart. Blanks
// and comments separate tokens and are no tokens themselves.
struct SqlToken
{
    enum Kind { Word, Literal, QuotedName, Semicolon, Other };
    Kind kind;
    int begin;
    int end; // one past the token's last character
};

// One past the closing quote of the quoted text that opens at i, or the end of sql when it is
// not closed. A doubled quote stands for itself; in literals a backslash escapes what follows.
int quotedEnd(const QString &sql, int i)
{
    const QChar quote = sql[i];
    const bool escapes = quote != QLatin1Char('`');
    const int n = sql.size();
    for (int j = i + 1; j < n; ++j) {
        const QChar c = sql[j];
        if (escapes && c == QLatin1Char('\\')) {
            ++j;
        } else if (c == quote) {
            if (j + 1 < n && sql[j + 1] == quote)
                ++j;
            else
                return j + 1;
        }
    }
    return n;
}

std::vector<SqlToken> sqlTokens(const QString &sql)
{
    std::vector<SqlToken> tokens;
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int close = sql.indexOf(QLatin1String("*/"), i + 2);
            i = close < 0 ? n : close + 2;
            continue;
        }
        const int begin = i;
        SqlToken::Kind kind = SqlToken::Other;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            kind = SqlToken::Literal;
            i = quotedEnd(sql, i);
        } else if (c == QLatin1Char('`')) {
            kind = SqlToken::QuotedName;
            i = quotedEnd(sql, i);
        } else if (isWordChar(c)) {
            kind = SqlToken::Word;
            while (i < n && isWordChar(sql[i]))
                ++i;
        } else {
            kind = c == QLatin1Char(';') ? SqlToken::Semicolon : SqlToken::Other;
            ++i;
        }
        tokens.push_back({kind, begin, i});
    }
    return tokens;
}

// What the diagnostic lines of a failed statement may show of it. In a statement that creates
// or alters a user, nothing after the user name is shown but the statement's keywords: a
// literal shows as '***', any other word as ***. Other statements are shown whole.
struct StatementForLines
{
    QString text;
    bool masked = false;     // a statement creating or altering a user was found
    QSet<QString> secrets;   // the words masked, which the library's reason may quote
};

// Keywords of CREATE USER and ALTER USER that may follow the user name.
bool isUserKeyword(QStringRef word)
{
    for (const char *keyword : {"PASS", "ENABLE", "SYSINFO", "CREATEDB"})
        if (word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

StatementForLines statementForLines(const QString &sql)
{
    StatementForLines out;
    // Most statements name no user at all.
    if (!sql.contains(QLatin1String("user"), Qt::CaseInsensitive)) {
        out.text = sql;
        return out;
    }
    const std::vector<SqlToken> tokens = sqlTokens(sql);
    auto text = [&](size_t k) { return sql.midRef(tokens[k].begin, tokens[k].end - tokens[k].begin); };
    auto is = [&](size_t k, const char *word) {
        return tokens[k].kind == SqlToken::Word
            && text(k).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    auto addSecrets = [&](size_t k) {
        QStringRef value = text(k);
        if (tokens[k].kind == SqlToken::Literal || tokens[k].kind == SqlToken::QuotedName)
            value = value.mid(1, value.size() > 1 ? value.size() - 2 : 0);
        out.secrets.insert(value.toString());
        int w = 0;
        while (w < value.size()) {
            while (w < value.size() && !isWordChar(value[w]))
                ++w;
            const int start = w;
            while (w < value.size() && isWordChar(value[w]))
                ++w;
            if (w > start)
                out.secrets.insert(value.mid(start, w - start).toString());
        }
    };

    int copied = 0; // sql[0, copied) has its place in out.text
    for (size_t first = 0; first < tokens.size();) {
        size_t end = first;
        while (end < tokens.size() && tokens[end].kind != SqlToken::Semicolon)
            ++end;
        if (end - first >= 2 && (is(first, "CREATE") || is(first, "ALTER")) && is(first + 1, "USER")) {
            out.masked = true;
            out.text += sql.midRef(copied, tokens[first].begin - copied);
            out.text += text(first) + QLatin1Char(' ') + text(first + 1);
            size_t k = first + 2;
            if (k + 3 <= end && is(k, "IF") && is(k + 1, "NOT") && is(k + 2, "EXISTS")) {
                for (size_t last = k + 3; k < last; ++k)
                    out.text += QLatin1Char(' ') + text(k);
            }
            if (k < end && (tokens[k].kind == SqlToken::Word || tokens[k].kind == SqlToken::QuotedName))
                out.text += QLatin1Char(' ') + text(k++);
            bool value = false; // the token after PASS is its value, whatever it looks like
            for (; k < end; ++k) {
                const bool keyword = !value && tokens[k].kind == SqlToken::Word && isUserKeyword(text(k));
                if (keyword) {
                    out.text += QLatin1Char(' ') + text(k);
                } else {
                    out.text += tokens[k].kind == SqlToken::Literal ? QLatin1String(" '***'")
                                                                    : QLatin1String(" ***");
                    addSecrets(k);
                }
                value = keyword && is(k, "PASS");
            }
            // Blanks and comments up to the statement's end go too.
            copied = end < tokens.size() ? tokens[end].begin : sql.size();
        }
        first = end + 1;
    }
    out.text += sql.midRef(copied);
    return out;
}

bool containsWord(const QString &text, const QString &word)
{
    if (word.isEmpty())
        return false;
    for (int at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const int after = at + word.size();
        if ((at == 0 || !isWordChar(text[at - 1])) && (after >= text.size() || !isWordChar(text[after])))
            return true;
    }
    return false;
}

// The library's reason for a failed statement as the line may show it. The library builds it
// from the statement (syntax error near "<the statement from the offending token on>"), so
// for a masked statement it is cut before its first quote, and withheld when what is left
// still holds a masked word.
QByteArray reasonForLines(const char *reason, const StatementForLines &statement)
{
    if (!statement.masked)
        return QByteArray(reason ? reason : "");
    QString text = QString::fromUtf8(reason ? reason : "");
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            text.truncate(i);
            break;
        }
    }
    text = text.trimmed();
    for (const QString &secret : statement.secrets)
        if (containsWord(text, secret))
            return QByteArrayLiteral("***");
    return text.toUtf8();
}

// UTF-8 decoding that keeps a leading U+FEFF: QString::fromUtf8 drops it as a byte-order mark,
// which would turn the password "\xEF\xBB\xBFx" into "x". Null stays null.
QString settingFromUtf8(const char *value)
{
    if (!value)
        return QString();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = QTextCodec::codecForMib(106)->toUnicode(value, int(std::strlen(value)), &state);
    // A sequence cut off by the end is replaced, as every other invalid one is.
    if (state.remainingChars > 0)
        text += QChar(QChar::ReplacementCharacter);
    return text;
}

// Longest text a client library prints for one number, bool or timestamp: the 3.3 series and
// older print DOUBLE with %f, so the largest negative double is a sign, 309 digits, a point and
// six decimals (317 characters); newer ones need far less.
constexpr size_t kNumberTextBound = 320;

enum class TextKind { Number, Text, Other };

// What bounds the text of a column's values: a number bound for numbers, bools and
// timestamps, the value's length for text, both for DECIMAL and types this code does not know.
TextKind textKind(int8_t type)
{
    switch (type) {
    case TSDB_DATA_TYPE_NULL:
    case TSDB_DATA_TYPE_BOOL:
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_FLOAT:
    case TSDB_DATA_TYPE_DOUBLE:
    case TSDB_DATA_TYPE_TIMESTAMP:
    case TSDB_DATA_TYPE_UTINYINT:
    case TSDB_DATA_TYPE_USMALLINT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_UBIGINT:
        return TextKind::Number;
    case TSDB_DATA_TYPE_VARCHAR:
    case TSDB_DATA_TYPE_NCHAR:
    case TSDB_DATA_TYPE_JSON:
    case TSDB_DATA_TYPE_VARBINARY:
    case TSDB_DATA_TYPE_BLOB:
    case TSDB_DATA_TYPE_MEDIUMBLOB:
    case TSDB_DATA_TYPE_GEOMETRY:
        return TextKind::Text;
    default:
        return TextKind::Other;
    }
}

// Bound of the text taos_print_row writes for one row, in two parts: what the columns' types
// fix (a number bound where one applies, a blank per column, the NUL), worked out once per
// block of columns, and what each row's values of variable length add. Declared widths count
// characters for NCHAR (n characters of up to 4 bytes), so text is sized from the value's
// actual length, doubled plus "\x" for libraries that print it in hex.
struct RowTextBound
{
    size_t fixed = 1;
    std::vector<int> sizedColumns;
    // The whole row's bound from the declared widths alone, where every text column has one
    // (BINARY(n) holds at most n bytes, NCHAR(n) at most 4n); 0 where one has none.
    size_t declared = 0;
    // The columns it was worked out for: their types and declared widths.
    std::vector<std::pair<int8_t, int32_t>> columns;

    // Whether it was worked out for these columns.
    bool sizedFor(const TAOS_FIELD *fields, int numFields) const
    {
        if (columns.size() != size_t(numFields))
            return false;
        for (int i = 0; i < numFields; ++i) {
            if (fields[i].type != columns[size_t(i)].first || fields[i].bytes != columns[size_t(i)].second)
                return false;
        }
        return true;
    }

    void reset(const TAOS_FIELD *fields, int numFields)
    {
        fixed = 1;
        declared = 1;
        sizedColumns.clear();
        columns.clear();
        for (int i = 0; i < numFields; ++i) {
            columns.emplace_back(fields[i].type, fields[i].bytes);
            const TextKind kind = textKind(fields[i].type);
            fixed += 1;
            if (kind != TextKind::Text)
                fixed += kNumberTextBound;
            if (kind != TextKind::Number)
                sizedColumns.push_back(i);
            if (declared == 0)
                continue;
            const int width = fields[i].bytes > 0 ? fields[i].bytes : 0;
            switch (fields[i].type) {
            case TSDB_DATA_TYPE_VARCHAR:
            case TSDB_DATA_TYPE_VARBINARY:
            case TSDB_DATA_TYPE_GEOMETRY:
                declared += 1 + textBound(size_t(width));
                break;
            case TSDB_DATA_TYPE_NCHAR:
                declared += 1 + textBound(4 * size_t(width));
                break;
            default:
                declared = kind == TextKind::Number ? declared + 1 + kNumberTextBound : 0;
                break;
            }
        }
    }

    // The lengths are needed unless the declared widths alone keep the row within `room`.
    bool needsLengths(size_t room) const
    {
        return !sizedColumns.empty() && (declared == 0 || declared > room);
    }

    // False when the library gives no lengths: a row with text columns cannot be sized then.
    bool forRow(const int *lengths, size_t &need) const
    {
        need = fixed;
        if (sizedColumns.empty())
            return true;
        if (!lengths)
            return false;
        for (const int column : sizedColumns)
            need += textBound(size_t(lengths[column] > 0 ? lengths[column] : 0));
        return true;
    }

    // A value of `bytes` bytes, printed as it is or in hex ("\x" and two characters a byte).
    static size_t textBound(size_t bytes) { return 2 + 2 * bytes + 4; }
};

// Shared between a client and its consume loop. The loop holds its own reference, so that it
// can still see a stop request after the client was destroyed from inside its callback.
struct LoopControl
{
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopRequested{false};
    bool running = false;
    // The loop has built its consumer and made its subscription attempt, or it has ended.
    bool settled = false;
    std::thread::id thread;

    // Called by the pool task before it touches the client: false once a stop was requested,
    // in which case the client may already be gone.
    bool enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopRequested.load())
            return false;
        running = true;
        thread = std::this_thread::get_id();
        return true;
    }

    void settle()
    {
        std::lock_guard<std::mutex> lock(mutex);
        settled = true;
        changed.notify_all();
    }

    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        settled = true;
        changed.notify_all();
    }

    // start()'s wait: true once the loop settled within the bound.
    bool waitSettled(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds bound)
    {
        return changed.wait_for(lock, bound, [this] { return settled; });
    }

    // Asks the loop to stop; a loop waiting after a failed poll wakes at once.
    void requestStop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested.store(true);
        changed.notify_all();
    }

    // Waits until a loop asked to stop has closed its consumer. On the loop's own thread (a
    // callback destroying its client) it returns at once: the loop stops when the callback
    // returns.
    void waitStopped()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (running && thread == std::this_thread::get_id())
            return;
        changed.wait(lock, [this] { return !running; });
    }

    void stop()
    {
        requestStop();
        waitStopped();
    }

    // The loop's wait after a failed poll; false when a stop ended it.
    bool pause(std::chrono::steady_clock::duration length)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !changed.wait_for(lock, length, [this] { return stopRequested.load(); });
    }
};

// Every loop that may still run, so that process shutdown can stop them: QCoreApplication
// waits for the global pool after its post routines, the global pool waits for its tasks when
// it is destroyed at exit, and a loop never finishes on its own.
struct LoopRegistry
{
    std::mutex mutex;
    std::set<std::shared_ptr<LoopControl>> loops;
    bool postRoutineAdded = false;
    bool exitHandlerAdded = false;

    void add(const std::shared_ptr<LoopControl> &loop)
    {
        std::lock_guard<std::mutex> lock(mutex);
        loops.insert(loop);
    }

    void remove(const std::shared_ptr<LoopControl> &loop)
    {
        std::lock_guard<std::mutex> lock(mutex);
        loops.erase(loop);
    }

    void stopAll()
    {
        std::set<std::shared_ptr<LoopControl>> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            running.swap(loops);
        }
        // Every loop is asked first, so that all of them wind down in the same poll timeout.
        for (const auto &loop : running)
            loop->requestStop();
        for (const auto &loop : running)
            loop->waitStopped();
    }
};

// Never destroyed: clients that outlive static destruction still reach it.
LoopRegistry &loopRegistry()
{
    static LoopRegistry *registry = new LoopRegistry;
    return *registry;
}

void stopLoopsAtAppShutdown()
{
    LoopRegistry &registry = loopRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.postRoutineAdded = false; // Qt drops post routines once it has run them
    }
    registry.stopAll();
}

void stopLoopsAtExit()
{
    loopRegistry().stopAll();
}

// Called by start() before a loop is launched.
void ensureShutdownHooks()
{
    // The exit handler must be registered after the global pool exists, so that it runs
    // before the pool's destructor waits for its tasks (exit runs handlers in reverse order).
    QThreadPool::globalInstance();
    LoopRegistry &registry = loopRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!registry.exitHandlerAdded) {
        std::atexit(stopLoopsAtExit);
        registry.exitHandlerAdded = true;
    }
    if (!registry.postRoutineAdded) {
        qAddPostRoutine(stopLoopsAtAppShutdown);
        registry.postRoutineAdded = true;
    }
}

// Says once that polls fail, with the library's reason, and again only when the reason
// changes or polls succeeded in between.
class PollFailures
{
public:
    void failed()
    {
        const QByteArray reason = taos_errno(nullptr) != 0 ? QByteArray(taos_errstr(nullptr))
                                                           : QByteArrayLiteral("the poll returned before its timeout");
        if (reported && reason == lastReason)
            return;
        HALVERN_LOG << "consumer poll failed, reason:" << reason.constData();
        reported = true;
        lastReason = reason;
    }
    void succeeded() { reported = false; }

private:
    bool reported = false;
    QByteArray lastReason;
};

struct LeaveGuard
{
    LoopControl &loop;
    ~LeaveGuard() { loop.leave(); }
};

// The library's handles a loop holds, released on every way out of the loop.
struct ConsumerGuard
{
    tmq_t *tmq;
    ~ConsumerGuard() { tmq_consumer_close(tmq); }
};

struct MessageGuard
{
    TAOS_RES *msg;
    ~MessageGuard() { taos_free_result(msg); }
};

// A loop blocks its pool thread for the rest of the client's life, so the global pool does not
// count it against its thread limit: start() releases a slot as soon as the loop is queued, and
// the loop's task reserves it back when it ends, whichever way.
struct PoolSlotReserve
{
    ~PoolSlotReserve() { QThreadPool::globalInstance()->reserveThread(); }
};

} // namespace

class HalvernPrivate
{
public:
    std::shared_ptr<LoopControl> loop;
    // Why buildConsumer returned null, for the "err" line.
    QByteArray consumerError;
};

Halvern::Halvern(QObject *parent)
    : QObject(parent)
    , host(QStringLiteral("localhost"))
    , port(0)
    , user(QStringLiteral("root"))
    , dbName(QStringLiteral("taosdata"))
    , password()
    , pConn(nullptr)
    , callback()
    , d(new HalvernPrivate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lstTopics.clear();
}

Halvern::~Halvern()
{
    // The loop uses this object until it stops; it closes its consumer before it ends.
    if (d->loop) {
        d->loop->stop();
        loopRegistry().remove(d->loop);
    }
    taos_close(pConn);
    pConn = nullptr;
}

void Halvern::Setup(const char *_host, const char *_user, const char *_passwd, unsigned int _port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    host = settingFromUtf8(_host);
    user = settingFromUtf8(_user);
    password = settingFromUtf8(_passwd);
    port = _port;
}

void Halvern::subscribe(QString ch, RowCallback fn)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    callback = std::move(fn);
    g_lstTopics.append(ch.toLocal8Bit());
}

void Halvern::psubscribe(QString ch, RowCallback fn)
{
    subscribe(std::move(ch), std::move(fn));
}

void Halvern::start()
{
    if (pConn)
        return; // already connected: no second connection, no second loop

    // A port that does not fit in 16 bits names no server; its low bits would name another.
    if (port > 0xFFFFu) {
        HALVERN_LOG << "td conn err.";
        return;
    }

    const QByteArray db = dbName.toUtf8();
    const QByteArray pass = password.toUtf8();
    const QByteArray usr = user.toUtf8();
    const QByteArray ip = host.toUtf8();
    pConn = taos_connect(ip.constData(), usr.constData(), pass.constData(), db.constData(),
                         uint16_t(port));
    if (!pConn) {
        HALVERN_LOG << "td conn err.";
        return;
    }

    // A client without a row callback runs statements only: a loop of its own would join the
    // shared consumer group and take rows that no callback of it can receive.
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!callback)
            return;
    }

    auto loop = std::make_shared<LoopControl>();
    d->loop = loop;
    loopRegistry().add(loop);
    ensureShutdownHooks();
    QThreadPool *pool = QThreadPool::globalInstance();
    {
        const std::lock_guard<std::mutex> launching(g_launchMutex);
        // Ahead of every queued task, so that the slot released below goes to this loop even
        // when the pool is busy and other tasks wait.
        pool->start(
            [this, loop] {
                { const std::lock_guard<std::mutex> launched(g_launchMutex); }
                const PoolSlotReserve slot;
                // A client destroyed before the task began has asked it to stop: then `this`
                // is gone.
                if (!loop->enter())
                    return;
                const LeaveGuard leave{*loop};
                topicLoop();
            },
            std::numeric_limits<int>::max());
    }
    pool->releaseThread();

    // What the loop subscribes to is fixed, and rows written from now on reach it, once it has
    // made its subscription attempt. Bounded, for a server slow to answer; the wait holds no
    // lock the loop needs.
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->waitSettled(lock, std::chrono::milliseconds(kStartWaitMs));
}

void Halvern::exec(QString sql)
{
    if (!pConn)
        return;

    // Nothing kept between calls: exec is as safe to call from several threads as the
    // library's connection is.
    const QByteArray utf8 = sql.toUtf8();
    TAOS_RES *pRes = taos_query(pConn, utf8.constData());
    if (taos_errno(pRes) != 0) {
        const StatementForLines shown = statementForLines(sql);
        HALVERN_LOG << "failed to insert into tab, reason:"
                    << reasonForLines(taos_errstr(pRes), shown).constData();
        HALVERN_LOG << "err sql" << shown.text;
    }
    taos_free_result(pRes);
}

tmq_t *Halvern::buildConsumer()
{
    d->consumerError.clear();
    tmq_conf_t *conf = tmq_conf_new();
    if (!conf) {
        d->consumerError = "tmq_conf_new failed";
        return nullptr;
    }

    QByteArray ip, usr, pass;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ip = host.toUtf8();
        usr = user.toUtf8();
        pass = password.toUtf8();
    }
    const struct
    {
        const char *key;
        const char *value;
    } settings[] = {
        {"td.connect.ip", ip.constData()},
        {"enable.auto.commit", "false"},
        {"group.id", "cgrpName"},
        {"client.id", "user defined name"},
        {"td.connect.user", usr.constData()},
        {"td.connect.pass", pass.constData()},
    };
    for (const auto &setting : settings) {
        if (tmq_conf_set(conf, setting.key, setting.value) != TMQ_CONF_OK) {
            tmq_conf_destroy(conf);
            d->consumerError = QByteArray("consumer setting refused: ") + setting.key;
            return nullptr;
        }
    }

    char errstr[512] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, int32_t(sizeof errstr));
    tmq_conf_destroy(conf);
    if (!tmq) {
        errstr[sizeof errstr - 1] = '\0';
        d->consumerError = errstr[0] ? QByteArray(errstr) : QByteArray("consumer refused");
    }
    return tmq;
}

tmq_list_t *Halvern::buildTopicList()
{
    tmq_list_t *list = tmq_list_new();
    if (!list)
        return nullptr;

    std::lock_guard<std::mutex> lock(g_mutex);
    for (const QByteArray &name : qAsConst(g_lstTopics)) {
        if (tmq_list_append(list, name.constData()) != 0) {
            tmq_list_destroy(list);
            return nullptr;
        }
    }
    return list;
}

void Halvern::topicLoop()
{
    // Only locals are used once a message is being delivered: a callback may destroy the
    // client, after which the loop must reach its end without touching it.
    const std::shared_ptr<LoopControl> loop = d->loop;

    // An exception (a throwing or empty callback, exhausted memory) ends the loop; the guards
    // have freed the message and closed the consumer by the time it is reported.
    try {
        tmq_t *tmq = buildConsumer();
        if (!tmq) {
            HALVERN_LOG << "err" << d->consumerError.constData();
            return;
        }
        const ConsumerGuard consumer{tmq};

        tmq_list_t *topic_list = buildTopicList();
        const int32_t code = tmq_subscribe(tmq, topic_list);
        if (code != 0)
            HALVERN_LOG << "Failed to tmq_subscribe(): " << tmq_err2str(code);
        tmq_list_destroy(topic_list);
        // start() returns now: the subscription is made, its line printed.
        if (loop)
            loop->settle();

        const int32_t timeout = kPollTimeoutMs;
        PollFailures failures;
        while (!(loop && loop->stopRequested.load())) {
            const auto polled = std::chrono::steady_clock::now();
            TAOS_RES *tmqmsg = tmq_consumer_poll(tmq, timeout);
            if (!tmqmsg) {
                // A poll that gives up long before its timeout failed (the server dropped the
                // consumer or restarted, the topic went): wait out the rest of the timeout
                // rather than spin.
                const auto waited = std::chrono::steady_clock::now() - polled;
                const auto whole = std::chrono::milliseconds(timeout);
                if (waited < whole * 9 / 10) {
                    failures.failed();
                    if (loop)
                        loop->pause(whole - waited);
                    else
                        std::this_thread::sleep_for(whole - waited);
                }
                continue;
            }
            failures.succeeded();
            const MessageGuard message{tmqmsg};
            msgProcess(tmqmsg);
        }
    } catch (const std::bad_function_call &) {
        HALVERN_LOG << "consume loop ended, reason:" << "no row callback";
    } catch (const std::exception &e) {
        HALVERN_LOG << "consume loop ended, reason:" << e.what();
    } catch (...) {
        HALVERN_LOG << "consume loop ended, reason:" << "unknown exception";
    }
}

int32_t Halvern::msgProcess(TAOS_RES *msg)
{
    // Snapshots taken while the client is known to be alive: the callback may destroy it.
    const std::shared_ptr<LoopControl> loop = d->loop;
    RowCallback deliver;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        deliver = callback;
    }

    int32_t rows = 0;
    const char *topicName = tmq_get_topic_name(msg);
    // The callback's arguments are this function's own: the topic copied once per message and
    // the row rendered into a buffer that lives until the next row.
    const std::string topic(topicName ? topicName : "");
    char small[kSmallRowBuffer];
    std::vector<char> large;
    RowTextBound bound;
    while (TAOS_ROW row = taos_fetch_row(msg)) {
        TAOS_FIELD *fields = taos_fetch_fields(msg);
        const int numOfFields = taos_field_count(msg);

        // A message may hold blocks of different columns, and the library writes each block's
        // fields into one array: work the bound out again whenever the types or widths differ.
        const int columns = fields ? numOfFields : 0;
        if (!bound.sizedFor(fields, columns))
            bound.reset(fields, columns);
        // The declared widths bound most rows within the buffer on the stack; others are
        // sized from their values' lengths.
        size_t need = bound.sizedColumns.empty() ? bound.fixed : bound.declared;
        if (bound.needsLengths(sizeof small) && !bound.forRow(taos_fetch_lengths(msg), need)) {
            HALVERN_LOG << "failed to print row, reason:" << "the library gave no value lengths";
            continue;
        }
        char *buf = small;
        if (need > sizeof small) {
            if (large.size() < need)
                large.resize(need);
            buf = large.data();
        }
        buf[0] = '\0';
        const int printed = taos_print_row(buf, row, fields, numOfFields);
        if (printed < 0) {
            HALVERN_LOG << "failed to print row, reason:" << tmq_err2str(printed);
            continue;
        }

        ++rows;
        deliver(topic.c_str(), buf);
        if (loop && loop->stopRequested.load())
            return rows;
    }
    // The rows may have ended in an error rather than at the message's end.
    if (taos_errno(msg) != 0)
        HALVERN_LOG << "failed to fetch rows, reason:" << taos_errstr(msg);
    return rows;
}
