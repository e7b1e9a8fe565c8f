// The text conversions whose Qt 5 and Qt 6 forms differ, written once so that both builds
// behave alike: a setting's UTF-8 decoding and a statement as a diagnostic line quotes it.
#pragma once

#include <QtCore/QString>

namespace HalvernInternal {

// UTF-8 decoding that keeps a leading U+FEFF: QString::fromUtf8 drops it as a byte-order mark,
// which would turn the password "\xEF\xBB\xBFx" into "x". A sequence cut off by the end is
// replaced, as every other invalid one is. Null stays null.
QString settingFromUtf8(const char *value);

// The same decoding of length bytes, NULs included (a stored value's text).
QString utf8Text(const char *bytes, qsizetype length);

// text in double quotes as Qt 5.15's debug stream quotes a QString: '"' and '\' escaped, \b \f
// \n \r \t, other characters that are not printable as \uXXXX (\U00XXXXXX beyond the BMP, a
// lone surrogate as \uXXXX). Printable means printable in Unicode 13, Qt 5.15's tables: Qt 6's
// stream would print the characters of later versions as they are, and a line would depend on
// the Qt it was built with.
QString quotedForLine(const QString &text);

} // namespace HalvernInternal
