/*
 * Decodes UTF-8 the same way under Qt 5 and Qt 6, and quotes text for a one-line message.
 * settingFromUtf8 measures its input and hands it to utf8Text, while quotedForLine walks UTF-16
 * units and escapes whatever printable rejects. No state is kept between calls.
 */
#include "QtText.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QtCore/QStringDecoder>
#else
#include <QtCore/QTextCodec>
#endif

#include <cstring>

namespace HalvernInternal {

namespace {

bool printable(uint ucs4)
{
    // An unassigned code point has version 0 and would pass the version test alone; isPrint is
    // what rejects it.
    return QChar::isPrint(ucs4) && QChar::unicodeVersion(ucs4) <= QChar::Unicode_13_0;
}

// Uses the low four bits only, so callers pass a shifted value unmasked.
QChar hexDigit(uint value)
{
    return QLatin1Char("0123456789ABCDEF"[value & 0xF]);
}

} // namespace

QString utf8Text(const char *bytes, qsizetype length)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 Core has no QTextCodec. Stateless: what is left of a sequence at the end is decoded
    // as invalid, not kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes, length));
#else
    // Given a state, the codec holds back a sequence cut off at the end and counts it in
    // remainingChars: 61 C3 gives "a", then the U+FFFD appended below.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = QTextCodec::codecForMib(106)->toUnicode(bytes, int(length), &state);
    if (state.remainingChars > 0)
        text += QChar(QChar::ReplacementCharacter);
    return text;
#endif
}

QString settingFromUtf8(const char *value)
{
    if (!value)
        return QString();
    return utf8Text(value, qsizetype(std::strlen(value)));
}

QString quotedForLine(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    for (; p != end; ++p) {
        const ushort u = p->unicode();
        if (u != '"' && u != '\\' && printable(u)) {
            out += *p;
            continue;
        }
        out += QLatin1Char('\\');
        // Each continue goes on to the next character; only default reaches the code after the
        // switch.
        switch (u) {
        case '"': out += QLatin1Char('"'); continue;
        case '\\': out += QLatin1Char('\\'); continue;
        case '\b': out += QLatin1Char('b'); continue;
        case '\f': out += QLatin1Char('f'); continue;
        case '\n': out += QLatin1Char('n'); continue;
        case '\r': out += QLatin1Char('r'); continue;
        case '\t': out += QLatin1Char('t'); continue;
        default: break;
        }
        // Surrogate halves are never printable alone, so pairs always arrive here.
        if (p->isHighSurrogate() && p + 1 != end && p[1].isLowSurrogate()) {
            const uint ucs4 = QChar::surrogateToUcs4(p[0], p[1]);
            if (printable(ucs4)) {
                out.chop(1); // no backslash: the pair stands as it is
                out += p[0];
                out += p[1];
            } else {
                out += QLatin1String("U00");
                // Six digits after "U00" reach U+10FFFF: U+E0001 becomes \U000E0001.
                for (int shift = 20; shift >= 0; shift -= 4)
                    out += hexDigit(ucs4 >> shift);
            }
            // Skips the low half, which would otherwise be escaped again as a lone surrogate.
            ++p;
            continue;
        }
        out += QLatin1Char('u');
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hexDigit(u >> shift);
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace HalvernInternal
