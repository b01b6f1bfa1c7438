#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace pelicast {

// The text rules shared by the program's text files (message files, "body.dat",
// "Pelicast.ini"): files are UTF-8, and a line that is not valid UTF-8 is taken byte for
// byte as Latin-1, so that no byte of an old 8-bit file is lost.

// One line's bytes, without its line break.
QString decodeTextLine(QByteArrayView bytes);

// Splits a file's bytes into lines without their breaks. CR LF and a lone LF end a line; a
// lone CR stays in its line. A break after the last line does not start another (empty)
// line, so "a\r\n" and "a" both give one line, and an empty file gives none.
QList<QByteArray> splitRawLines(const QByteArray &bytes);

// splitRawLines() with each line decoded by decodeTextLine(). A UTF-8 byte order mark at
// the very start of the file is dropped.
QStringList decodeTextLines(const QByteArray &bytes);

// The lines in UTF-8, joined by CR LF, with no break after the last one.
QByteArray encodeTextLines(const QStringList &lines);

// Stored text made safe to show on one line: control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators become escapes ("\r", "\n", "\t", "\0",
// "\x1b", "\u0085"), so that a stored text can never fake a line of its own. Everything
// else, backslashes included, stays as it is.
QString escapeControls(const QString &text);
// The same for UTF-8 bytes, appended to out; bytes that are not valid UTF-8 keep every
// byte but the ASCII controls. With Backslash::Escaped a backslash becomes "\\" as well,
// so that each line reads back to exactly one text ("a\\tb" is the stored "a\tb", "a\tb"
// the stored "a", TAB, "b").
enum class Backslash { Kept, Escaped };
void appendEscapedUtf8(QByteArray &out, QByteArrayView bytes, Backslash backslash = Backslash::Kept);

} // namespace pelicast
