/*
 * Serves a local HTTP token endpoint for tests of the authorization flow. Each connection carries
 * one POST. Its form body is decoded, recorded in requests and answered with JSON. serve() keeps
 * the bytes of each socket across readyRead signals until the headers and the Content-Length bytes
 * are in. answer() checks an authorization-code grant against code and challenge, or a refresh
 * grant against the token "rt-1" and revoked, and then issues numbered access tokens.
 */
#include "support/FakeAuthorizationServer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace pelicast::test {

QUrlQuery decodeForm(QByteArray body)
{
    // Form encoding writes blanks as '+'. Turning them into %20 before QUrlQuery makes them decode
    // as blanks, while a literal plus sent as %2B stays a plus.
    return QUrlQuery(QString::fromLatin1(body.replace('+', "%20")));
}

FakeAuthorizationServer::FakeAuthorizationServer(QObject *parent) : QObject(parent)
{
    // Port 0 lets the system pick a free port; both URLs read it back from the server.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeAuthorizationServer::onNewConnection);
}

QUrl FakeAuthorizationServer::authorizationUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/authorize").arg(m_server.serverPort()));
}

QUrl FakeAuthorizationServer::tokenUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(m_server.serverPort()));
}

void FakeAuthorizationServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Parented to the server object, so sockets still open are deleted along with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// One request per connection: the headers, then as many bytes as Content-Length says.
void FakeAuthorizationServer::serve(QTcpSocket *socket)
{
    // The bytes received so far are kept on the socket itself, so each connection buffers on its
    // own.
    QByteArray in = socket->property("in").toByteArray() + socket->readAll();
    socket->setProperty("in", in);
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    qsizetype length = 0;
    for (const QByteArray &line : in.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    // Returns to wait for more data until the whole body is in.
    if (in.size() < end + 4 + length)
        return;
    const QUrlQuery form = decodeForm(in.mid(end + 4, length));
    requests << form;
    int status = 200;
    const QByteArray body = answer(form, status);
    socket->write("HTTP/1.1 " + QByteArray::number(status)
                  + (status == 200 ? " OK" : " Bad Request")
                  + "\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QByteArray FakeAuthorizationServer::answer(const QUrlQuery &form, int &status)
{
    const QString grant = form.queryItemValue("grant_type", QUrl::FullyDecoded);
    bool ok = false;
    if (grant == QLatin1String("authorization_code")) {
        const QByteArray verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded).toLatin1();
        // PKCE S256: the SHA-256 of the verifier, in base64url without padding, must equal
        // challenge.
        const QByteArray hash = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding
                                              | QByteArray::OmitTrailingEquals);
        // An empty challenge refuses every code grant, whatever the code.
        ok = form.queryItemValue("code", QUrl::FullyDecoded) == code
             && !challenge.isEmpty() && hash == challenge.toLatin1();
    } else if (grant == QLatin1String("refresh_token")) {
        const QString token = form.queryItemValue("refresh_token", QUrl::FullyDecoded);
        // Only "rt-1" is accepted, and only while it is not in revoked.
        ok = token == QLatin1String("rt-1") && !revoked.contains(token);
    }
    if (!ok) {
        status = 400;
        // Any other grant type ends here too, with status 400.
        return R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})";
    }
    // m_issued counts issued tokens, so the first is "at-1" and the next "at-2".
    QJsonObject tokens{{"access_token", QStringLiteral("at-%1").arg(++m_issued)},
                       {"token_type", "Bearer"},
                       {"expires_in", expiresIn}};
    // Only the code grant returns a refresh token, so a refresh keeps using "rt-1".
    if (grant == QLatin1String("authorization_code"))
        tokens.insert("refresh_token", "rt-1");
    return QJsonDocument(tokens).toJson(QJsonDocument::Compact);
}

} // namespace pelicast::test
