#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace pelicast::cli {

// File names given on the command line, as the bytes the shell passed. Qt decodes every
// argument as UTF-8 and turns a byte that is not into U+FFFD, so a file named in another
// encoding (a Latin-1 "café.txt" from an old archive) could not be found by the name the
// parser hands over, nor opened by any other name Qt can make.

// Keeps a copy of the arguments; call before anything may change argv.
void keepRawArguments(int argc, const char *const *argv);

// The bytes given to a long option taking a value ("--attach FILE" or "--attach=FILE"),
// in order, up to a "--".
QByteArrayList rawOptionValues(const QByteArray &option);

bool isValidUtf8(const QByteArray &bytes);

// A path as a user reads it: each part UTF-8 when it is, else Latin-1 byte by byte.
QString readablePath(const QByteArray &path);

} // namespace pelicast::cli
