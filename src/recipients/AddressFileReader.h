#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <optional>

namespace pelicast {

// Reads an address text file line by line, as bytes:
// - a file that starts with the byte-order mark of UTF-16 (LE or BE) or UTF-32 (LE or BE)
//   is read as that text and handed out as UTF-8, without the mark; any other file as it is;
// - a line ends at LF or CR LF, and the line end is not part of the line;
// - a CR that is not followed by LF is dropped and does not end the line;
// - a zero byte (character) is dropped: stored, it would end the address when read back;
// - the file ends at its physical end or at the first byte 0x1A, whatever comes first;
// - a last line without a line end is a line too; a file that ends with a line end has no
//   empty line after it;
// - a line is handed out as UTF-8: as it is when it is UTF-8, else read as Latin-1 so that
//   no byte is lost; of a very long line only the start is kept (by default far more than an
//   address takes; lineCut() says when), so that memory does not follow the line;
// - everything else is kept: spaces, tabs, empty lines, a byte-order mark.
// Errors are thrown as pelicast::Error with the I/O error text (IoError.h).
class AddressFileReader
{
public:
    // Of a line, what is kept by default: far more than the 100 characters of an address
    // take in UTF-8.
    static constexpr qsizetype DefaultKeptBytes = 1024;

    // Opens the file for reading; of each line the first keptBytes bytes are kept.
    explicit AddressFileReader(const QString &path, qsizetype keptBytes = DefaultKeptBytes);
    ~AddressFileReader();                             // closes it quietly if still open
    AddressFileReader(const AddressFileReader &) = delete;
    AddressFileReader &operator=(const AddressFileReader &) = delete;

    bool atEnd();
    // The next line, valid UTF-8; call only when !atEnd(). The view stays valid until the
    // next call.
    QByteArrayView readLine();
    // Closes the file, throwing when the system reports an error in doing so.
    void close();
    // How many of the lines handed out so far were not UTF-8 and were read as Latin-1.
    qint64 latin1Lines() const { return m_latin1Lines; }
    // The line last handed out was longer than the bytes kept of it (a spreadsheet's import
    // refuses such a line rather than lose its end).
    bool lineCut() const { return m_lineCut; }

private:
    bool fill(); // reads more of the file behind what is buffered; false at the end
    void compact();
    qsizetype readRaw(char *into, qsizetype size); // 0 at the end of the file
    bool detectEncoding();
    qsizetype readDecoded(); // reads into m_buffer through the decoder; bytes added
    void startLine();
    void keep(QByteArrayView part);
    void checkTail(bool lineEnded);
    QByteArrayView finishLine();

    int m_fd = -1;
    QByteArray m_buffer;
    qsizetype m_begin = 0; // first unread byte
    qsizetype m_end = 0;   // end of the buffered bytes
    bool m_eof = false;    // nothing more comes from the file
    bool m_started = false; // the start of the file has been looked at
    QByteArray m_line;     // the kept start of a line, its CRs and zeros dropped
    QByteArray m_tail;     // bytes of the line behind the kept ones, not yet checked
    bool m_tailChecked = false; // the check has taken in the kept bytes
    bool m_tailValid = true;    // the bytes checked are UTF-8
    std::optional<QStringDecoder> m_decoder; // for a UTF-16 or UTF-32 file
    QByteArray m_raw;      // bytes read for the decoder
    qint64 m_rawTotal = 0; // bytes decoded, the mark included
    int m_unitSize = 1;    // of the decoded encoding
    qint64 m_latin1Lines = 0;
    qsizetype m_keptBytes;
    bool m_lineCut = false;
};

} // namespace pelicast
