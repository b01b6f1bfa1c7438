#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <chrono>

class QSslSocket;
class QTcpSocket;

namespace pelicast {

// One client connection to a server, for a line protocol that knows nothing of this class:
// the socket (a plain QTcpSocket unless TLS may be needed, since setting one up costs far
// more than the messages a plain connection carries), its TLS (implicit, or started later on
// the protocol's word), the bytes as they arrive, one timer for whatever is being waited
// for, the write path, and leaving: either at once, or with a farewell the server is given
// a grace to read while the event loop runs.
//
// It holds one connection at a time. A connection that is leaving with its farewell is no
// longer the current one: it goes on its own, and closed() says when the last of them is
// gone. Every event of the current connection comes as a signal from the event loop.
class NetConnection : public QObject
{
    Q_OBJECT
public:
    enum class Tls { None, Later, Implicit };
    struct TlsOptions
    {
        bool acceptAnyCertificate = false;
        // Trusted in addition to the system's CA store (a test's own certificate).
        QList<QSslCertificate> extraCaCertificates;
    };

    explicit NetConnection(QObject *parent = nullptr);
    ~NetConnection() override;

    static bool tlsAvailable();

    // Starts connecting; connected() follows, or lost(). A current connection must have
    // been dropped (abort or leave) first.
    void open(const QString &host, quint16 port, Tls tls, const TlsOptions &options);
    // Begins the TLS handshake on a connection opened with Tls::Later; encrypted() follows.
    void startTls();

    // There is a current connection (it may have been lost or muted).
    bool isOpen() const { return m_socket != nullptr; }
    bool isConnected() const;
    bool isEncrypted() const;
    // Counts the connections opened: tells a connection from the next one.
    quint64 serial() const { return m_serial; }
    QString errorString() const;
    QHostAddress localAddress() const;
    // Received bytes not yet handed out by received().
    qint64 bytesAvailable() const;

    // Out at once, in order behind what went before.
    void put(QByteArrayView bytes);
    // What was handed to put() and has not reached the kernel yet.
    qint64 unwrittenBytes() const;
    // What is put between hold() and release() goes out together, in one write: a message
    // and the commands that follow it in one packet, one wake-up of the server.
    void hold() { ++m_holding; }
    void release();

    // The current connection stays as it is, but none of its events is reported any more.
    void mute();
    // Drops the current connection at once.
    void abort();
    // Writes the farewell, then lets the current connection close by itself: it goes when the
    // server hangs up, or after a grace at the latest. A connection that no longer stands is
    // dropped at once.
    void leave(const QByteArray &farewell);
    // A connection is still leaving.
    bool isClosing() const { return m_closing > 0; }

    // The one wait: waitExpired() unless stopped or started again in time.
    void startWait(std::chrono::milliseconds timeout);
    void stopWait();

Q_SIGNALS:
    void connected();
    void encrypted();
    void received(const QByteArray &bytes);
    // Written bytes have gone on towards the server: room for more.
    void written();
    // The connection failed or the server closed it (may come more than once).
    void lost();
    // The server's certificate was refused (not sent when any certificate is accepted).
    void certificateRefused(const QString &why);
    void waitExpired();
    // The last connection that was leaving is gone.
    void closed();

private:
    void onReadyRead();
    QSslSocket *tlsSocket() const;

    QTcpSocket *m_socket = nullptr;
    int m_holding = 0;
    QByteArray m_held;
    bool m_acceptAnyCertificate = false;
    quint64 m_serial = 0;
    int m_closing = 0;
    QTimer m_wait;
};

} // namespace pelicast
