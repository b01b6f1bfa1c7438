#include "net/NetConnection.h"

#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <sys/socket.h>

#include <cerrno>

namespace pelicast {

namespace {

// How long a leaving connection may take to write its farewell before it is dropped.
constexpr int closeGraceMs = 5000;

} // namespace

NetConnection::NetConnection(QObject *parent) : QObject(parent)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &NetConnection::waitExpired);
}

NetConnection::~NetConnection()
{
    // Connections still leaving go with us; their end is no news to anyone.
    const auto closing = findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : closing)
        socket->disconnect(this);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool NetConnection::tlsAvailable()
{
    return QSslSocket::supportsSsl();
}

void NetConnection::open(const QString &host, quint16 port, Tls tls, const TlsOptions &options)
{
    ++m_serial;
    m_acceptAnyCertificate = options.acceptAnyCertificate;
    if (tls == Tls::None) {
        m_socket = new QTcpSocket(this);
    } else {
        auto *socket = new QSslSocket(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (!options.extraCaCertificates.isEmpty())
            configuration.addCaCertificates(options.extraCaCertificates);
        if (options.acceptAnyCertificate)
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(configuration);
        connect(socket, &QSslSocket::encrypted, this, &NetConnection::encrypted);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &NetConnection::written);
        connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
            if (m_acceptAnyCertificate)
                return socket->ignoreSslErrors();
            if (!errors.isEmpty())
                emit certificateRefused(errors.first().errorString());
        });
        m_socket = socket;
    }

    // Without Nagle's delay: commands that follow a message at once (a pipelined group
    // behind its final ".") go out at once, rather than one round trip later, when the
    // server's answer acknowledges the message.
    connect(m_socket, &QAbstractSocket::connected, this,
            [socket = m_socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(m_socket, &QAbstractSocket::connected, this, &NetConnection::connected);
    connect(m_socket, &QIODevice::readyRead, this, &NetConnection::onReadyRead);
    connect(m_socket, &QIODevice::bytesWritten, this, &NetConnection::written);
    connect(m_socket, &QAbstractSocket::disconnected, this, &NetConnection::lost);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &NetConnection::lost);

    if (tls == Tls::Implicit)
        tlsSocket()->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
}

void NetConnection::startTls()
{
    if (QSslSocket *tls = tlsSocket())
        tls->startClientEncryption();
}

bool NetConnection::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool NetConnection::isEncrypted() const
{
    const QSslSocket *tls = tlsSocket();
    return tls && tls->isEncrypted();
}

QString NetConnection::errorString() const
{
    return m_socket ? m_socket->errorString() : QString();
}

QHostAddress NetConnection::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

qint64 NetConnection::bytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

void NetConnection::onReadyRead()
{
    emit received(m_socket->readAll());
}

// On a plain connection with nothing queued the bytes go straight to the kernel: the
// socket's own buffered write would switch its write notifier on and off around every
// write, and under the GLib event loop each switch wakes the loop, a system call apiece.
// What the kernel does not take at once, and everything on a TLS connection, goes through
// the socket's buffer, in order behind what went before.
void NetConnection::put(QByteArrayView bytes)
{
    if (m_holding > 0) {
        m_held.append(bytes);
        return;
    }
    if (!tlsSocket() && m_socket->state() == QAbstractSocket::ConnectedState
        && m_socket->bytesToWrite() == 0) {
        const qintptr fd = m_socket->socketDescriptor();
        ssize_t sent = -1;
        if (fd != -1) {
            do
                sent = ::send(int(fd), bytes.data(), size_t(bytes.size()),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
            while (sent < 0 && errno == EINTR);
        }
        // A failure other than a full buffer is left for the socket's own write to meet
        // and report.
        if (sent > 0)
            bytes = bytes.sliced(sent);
        if (bytes.isEmpty())
            return;
    }
    m_socket->write(bytes.data(), bytes.size());
    m_socket->flush();
}

void NetConnection::release()
{
    if (--m_holding > 0 || m_held.isEmpty())
        return;
    const QByteArray held = std::exchange(m_held, {});
    if (m_socket)
        put(held);
}

qint64 NetConnection::unwrittenBytes() const
{
    const QSslSocket *tls = tlsSocket();
    return m_held.size() + m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void NetConnection::mute()
{
    if (m_socket)
        m_socket->disconnect(this);
}

void NetConnection::abort()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void NetConnection::leave(const QByteArray &farewell)
{
    if (!isConnected())
        return abort();
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    socket->write(farewell);
    ++m_closing;
    connect(socket, &QObject::destroyed, this, [this] {
        if (--m_closing == 0)
            emit closed();
    });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // The grace timer is the socket's child, so that it goes with the socket. A free
    // single-shot timer would outlive a socket closed at once by five seconds, and a long run
    // that closes a connection every ten messages would keep thousands of them registered:
    // every start and stop of a reply timer walks that list.
    auto *grace = new QTimer(socket);
    grace->setSingleShot(true);
    connect(grace, &QTimer::timeout, socket, &QObject::deleteLater);
    grace->start(closeGraceMs);
    socket->disconnectFromHost();
}

void NetConnection::startWait(std::chrono::milliseconds timeout)
{
    m_wait.start(timeout);
}

void NetConnection::stopWait()
{
    m_wait.stop();
}

QSslSocket *NetConnection::tlsSocket() const
{
    return qobject_cast<QSslSocket *>(m_socket);
}

} // namespace pelicast
