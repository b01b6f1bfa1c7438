#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace pelicast::test {

// A private Postfix instance as a real SMTP peer (tests/support/postfix_peer.sh), in a
// folder of its own: it takes mail for any address @example.org into one Maildir and
// refuses the recipient refused@example.org ("554 5.1.1"). It is stopped with the object.
// Postfix's master runs as root: without root (or without Postfix) it cannot start, and
// unavailableReason() says why, for the test to skip.
class PostfixPeer
{
public:
    PostfixPeer();
    ~PostfixPeer();
    PostfixPeer(const PostfixPeer &) = delete;
    PostfixPeer &operator=(const PostfixPeer &) = delete;

    static QString unavailableReason();

    // Starts it and waits until it listens; false (see errorText()) when it cannot.
    bool start();
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }

    // Every message delivered so far, as Postfix wrote it into the Maildir, oldest first.
    QList<QByteArray> delivered() const;
    // Postfix's own log: what it did with each connection.
    QByteArray log() const;

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_started = false;
    QString m_error;
};

} // namespace pelicast::test
