// The server options the example programs share: --host, --port, --user and --password, with the
// values a fresh server answers to.
#ifndef HALVERN_EXAMPLES_SERVER_OPTIONS_H
#define HALVERN_EXAMPLES_SERVER_OPTIONS_H

#include <QtCore/QByteArray>
#include <QtCore/QCommandLineParser>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdio>

// The root password both servers start with, unless the setting HALVERN_TAOS_ROOT_PASSWORD (which
// the embedded server reads too) gives another; --password overrides it.
inline QByteArray defaultPassword()
{
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    return setting.isNull() ? QByteArray("taosdata") : setting;
}

struct ServerOptions
{
    QByteArray host = "localhost";
    QByteArray user = "root";
    QByteArray password = defaultPassword();
    unsigned int port = 0;
};

// Adds the options to a parser, and reads them back once it has parsed.
class ServerOptionParser
{
public:
    explicit ServerOptionParser(QCommandLineParser &parser)
    {
        parser.addOptions({host, user, password, port});
    }

    // Empty when the options are good, else what is wrong with them.
    QString read(const QCommandLineParser &parser, ServerOptions &options) const
    {
        if (parser.isSet(port)) {
            bool ok = false;
            options.port = parser.value(port).toUInt(&ok);
            if (!ok || options.port > 65535)
                return QStringLiteral("--port takes a number from 0 to 65535");
        }
        if (parser.isSet(host))
            options.host = parser.value(host).toUtf8();
        if (parser.isSet(user))
            options.user = parser.value(user).toUtf8();
        if (parser.isSet(password))
            options.password = parser.value(password).toUtf8();
        return QString();
    }

private:
    const QCommandLineOption host{QStringLiteral("host"), QStringLiteral("Server host (default localhost)."),
                                  QStringLiteral("host")};
    const QCommandLineOption user{QStringLiteral("user"), QStringLiteral("User name (default root)."),
                                  QStringLiteral("user")};
    const QCommandLineOption password{
        QStringLiteral("password"),
        QStringLiteral("Password (default: the setting HALVERN_TAOS_ROOT_PASSWORD, else taosdata, "
                       "the initial root password)."),
        QStringLiteral("password")};
    const QCommandLineOption port{QStringLiteral("port"),
                                  QStringLiteral("Server port (default 0: the library's default)."),
                                  QStringLiteral("port")};
};

// The usage error of an example program: why, then the usage, on standard error; exit code 2.
inline int usageError(const char *program, const QCommandLineParser &parser, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n\n%s", program, qPrintable(why), qPrintable(parser.helpText()));
    return 2;
}

// Parses an example program's arguments: -1 when it goes on, else its exit code (0 after the
// usage asked for with --help, 2 after a usage error).
inline int parseArguments(const char *program, QCommandLineParser &parser, const QStringList &arguments,
                          const QCommandLineOption &help)
{
    if (!parser.parse(arguments))
        return usageError(program, parser, parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(program, parser,
                          QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    return -1;
}

#endif // HALVERN_EXAMPLES_SERVER_OPTIONS_H
