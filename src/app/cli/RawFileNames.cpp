/*
 * Keeps argv once in a static list and scans it later for option values, without Qt's UTF-8
 * decoding. The helpers test bytes for valid UTF-8 and render a raw path for reading.
 */
#include "RawFileNames.h"

#include <QStringDecoder>

namespace pelicast::cli {

namespace {

QByteArrayList &rawArguments()
{
    // A function-local static, so the list exists before its first use from any caller.
    static QByteArrayList arguments;
    return arguments;
}

} // namespace

void keepRawArguments(int argc, const char *const *argv)
{
    rawArguments().clear();
    // Starts at 1: argv[0], the program path, is not kept.
    for (int i = 1; i < argc; ++i)
        rawArguments() << QByteArray(argv[i]);
}

QByteArrayList rawOptionValues(const QByteArray &option)
{
    const QByteArrayList &arguments = rawArguments();
    const QByteArray withValue = option + '=';
    QByteArrayList values;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        // Everything after "--" is positional, so a later word equal to the option is not taken as
        // one.
        if (argument == "--")
            break;
        // Both forms are collected in order: "--attach a.txt --attach=b.txt" gives a.txt, then
        // b.txt. A bare option as the last argument has no value and is skipped.
        if (argument == option && i + 1 < arguments.size())
            values << arguments.at(++i);
        else if (argument.startsWith(withValue))
            values << argument.mid(withValue.size());
    }
    return values;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless decoding judges only the bytes given; hasError() after the call means some
    // sequence in them was invalid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

QString readablePath(const QByteArray &path)
{
    QStringList parts;
    // The encoding is chosen for each part: in "caf\xE9/ok" the first part is not UTF-8 and is
    // read as Latin-1, while "ok" is read as UTF-8.
    for (const QByteArray &part : path.split('/'))
        parts << (isValidUtf8(part) ? QString::fromUtf8(part) : QString::fromLatin1(part));
    return parts.join(u'/');
}

} // namespace pelicast::cli
