#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

namespace pelicast::test {

// An OAuth2 token endpoint on 127.0.0.1 and a port chosen by the system, for the
// authorization-code grant with PKCE and the refresh grant. Every request's form is kept,
// decoded, in requests(). It issues "at-1", "at-2", ... as access tokens and "rt-1" as the
// refresh token (with the code only: a refresh keeps the old one). A code other than
// `code`, a verifier that does not match `challenge`, or a refresh token in `revoked` or
// never issued is answered 400 with {"error":"invalid_grant"}.
class FakeAuthorizationServer : public QObject
{
    Q_OBJECT
public:
    explicit FakeAuthorizationServer(QObject *parent = nullptr);

    QUrl authorizationUrl() const;
    QUrl tokenUrl() const;

    QString code = QStringLiteral("4/0Ab+c=d%e f");
    QString challenge;         // the code_challenge the sign-in sent
    int expiresIn = 3600;
    QSet<QString> revoked;
    QList<QUrlQuery> requests;

private:
    void onNewConnection();
    void serve(QTcpSocket *socket);
    QByteArray answer(const QUrlQuery &form, int &status);

    QTcpServer m_server;
    int m_issued = 0;
};

// A form body (application/x-www-form-urlencoded) decoded, '+' as a space.
QUrlQuery decodeForm(QByteArray body);

} // namespace pelicast::test
