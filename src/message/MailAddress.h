#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelicast {

// One mailbox of an address list: a display name (possibly empty) and the address.
struct Mailbox
{
    QString name;
    QString address;
    bool operator==(const Mailbox &) const = default;
};

// An address as it goes on the wire: the domain in its ACE form, the local part as it is.
struct WireAddress
{
    QByteArray bytes;
    bool needsSmtpUtf8 = false; // the local part is not ASCII
};

class MailAddress
{
public:
    // Reads an RFC 822 address list: "Name <a@b>", a bare address, several of them separated
    // by commas; quoted names may hold commas, comments in parentheses are skipped. Never
    // fails: a malformed address is kept as found and refused by toWire() when it is sent.
    // Empty entries (an empty text, ",,") give no mailbox.
    static QList<Mailbox> parseList(const QString &text);

    // The wire form of a mailbox, Local-part@Domain as RFC 5321 (with RFC 6531) has it: a
    // dot-string or quoted-string local part of at most 64 octets, a host name (IDN in its
    // ACE form) or an address literal, at most 254 octets in all. Anything else, the empty
    // text included, throws pelicast::Error "not an e-mail address: <address>"; so no
    // control character, line break or stray bracket ever reaches MAIL, RCPT or a header.
    static WireAddress toWire(const QString &address);

    // Why a send to an entry of a list (one or more mailboxes, as parseList() reads them)
    // would fail: toWire()'s error for its first mailbox that cannot go on the wire, or for
    // an entry that holds none. Empty when every mailbox can.
    static QString entryProblem(const QString &entry);

    // An ASCII "atext" character of RFC 5322: a letter, a digit or one of !#$%&'*+-/=?^_`{|}~,
    // what an atom (and a dot-string's part) is made of.
    static bool isAtext(char16_t c);
};

} // namespace pelicast
