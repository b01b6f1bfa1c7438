/*
 * Tests the SMTP reply reader and the rule that decides whether a refusal concerns the sender. The
 * read test feeds each byte sequence to a SmtpReplyReader in two ways: whole, and then one byte at
 * a time. After every append it drains next(), then compares the replies it got, flattened as
 * "code|line|line", and the reader's error flag with the expected ones. The concernsTheSender test
 * builds a FailureReason from a code and a text and checks the verdict of concernsSender.
 */
#include "smtp/SenderRefusal.h"
#include "smtp/SmtpReply.h"

#include <QtTest>

using namespace pelicast;

class TestSmtpReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("replies"); // "code|line|line..."
        QTest::addColumn<bool>("error");
        QTest::newRow("one line") << QByteArray("250 OK\r\n") << QStringList{"250|OK"} << false;
        QTest::newRow("multi-line")
            << QByteArray("250-fake.test\r\n250-AUTH LOGIN\r\n250 SMTPUTF8\r\n")
            << QStringList{"250|fake.test|AUTH LOGIN|SMTPUTF8"} << false;
        QTest::newRow("two replies, lone LF accepted")
            << QByteArray("220 hi\n334 VXNlcm5hbWU6\r\n") << QStringList{"220|hi", "334|VXNlcm5hbWU6"}
            << false;
        // A code with nothing after it still yields a reply, whose single line is empty, so it
        // prints as "354|".
        QTest::newRow("code alone") << QByteArray("354\r\n") << QStringList{"354|"} << false;
        QTest::newRow("unfinished line waits") << QByteArray("250 O") << QStringList{} << false;
        // A multi-line reply is held back until a line with a space after the code ends it. Until
        // then next() yields nothing and no error is set.
        QTest::newRow("unfinished multi-line waits") << QByteArray("250-a\r\n")
                                                     << QStringList{} << false;
        // Every line of one reply must carry the same code. Here 250 is followed by 251, which
        // sets the error and yields no reply.
        QTest::newRow("code changes within a reply")
            << QByteArray("250-a\r\n251 b\r\n") << QStringList{} << true;
        QTest::newRow("no code") << QByteArray("hello\r\n") << QStringList{} << true;
        QTest::newRow("bad separator") << QByteArray("250+x\r\n") << QStringList{} << true;
        // "250 " plus 16380 letters makes 16384 characters before CR LF, and this row is accepted.
        // The next row adds one letter and expects an error, so the line limit lies exactly at
        // 16384 characters without the line end.
        QTest::newRow("16384 characters")
            << "250 " + QByteArray(16380, 'x') + "\r\n"
            << QStringList{"250|" + QString(16380, u'x')} << false;
        QTest::newRow("16385 characters") << "250 " + QByteArray(16381, 'x') + "\r\n"
                                          << QStringList{} << true;
        // 20000 bytes with no line end must set the error although no line ever completes, so the
        // reader cannot simply wait for a break that never comes.
        QTest::newRow("endless line without a break")
            << QByteArray(20000, 'x') << QStringList{} << true;
    }
    void read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, replies);
        QFETCH(bool, error);
        // Whole, and byte by byte: replies never depend on how the network cut them.
        for (const qsizetype piece : {bytes.size(), qsizetype(1)}) {
            // A fresh reader for each pass, so the state left by the whole pass cannot leak into
            // the byte-by-byte pass.
            SmtpReplyReader reader;
            QStringList got;
            for (qsizetype pos = 0; pos < bytes.size(); pos += piece) {
                reader.append(bytes.mid(pos, piece));
                // Drained until empty after each append, because one chunk can complete several
                // replies, as in the "two replies" row.
                while (const std::optional<SmtpReply> reply = reader.next())
                    got << QString::number(reply->code) + u'|' + reply->lines.join(u'|');
            }
            QCOMPARE(got, replies);
            QCOMPARE(reader.hasError(), error);
        }
    }

    // Which refusals concern the sender, not the recipient they came for.
    void concernsTheSender_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sender");
        // Code 421 counts as the sender's problem whatever its text, and so does 535 (rows below),
        // with or without an enhanced code.
        QTest::newRow("421 rate limit") << 421 << "4.7.0 Too many connections" << true;
        QTest::newRow("421 without enhanced code") << 421 << "Service not available" << true;
        QTest::newRow("450 4.7.1 policy") << 450 << "4.7.1 Try again later" << true;
        QTest::newRow("451 4.7.28 rate") << 451 << "4.7.28 Our system has detected an unusual rate"
                                         << true;
        QTest::newRow("550 5.7.1 relaying") << 550 << "5.7.1 Relaying denied" << true;
        QTest::newRow("550 5.7.26 DMARC") << 550 << "5.7.26 Unauthenticated email" << true;
        QTest::newRow("550 5.7.515 authentication") << 550 << "5.7.515 Access denied" << true;
        QTest::newRow("535 5.7.139 basic auth off") << 535 << "5.7.139 Authentication unsuccessful"
                                                    << true;
        QTest::newRow("535 alone") << 535 << "Authentication failed" << true;
        QTest::newRow("554 5.2.0 quota")
            << 554 << "5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException" << true;
        // 5.2.0 alone concerns the recipient. Only the quota exception text in the row above makes
        // a 5.2.0 reply count for the sender.
        QTest::newRow("550 5.2.0 without quota") << 550 << "5.2.0 Mailbox unavailable" << false;
        QTest::newRow("550 5.1.1 no such user") << 550 << "5.1.1 No such user" << false;
        QTest::newRow("552 5.2.2 mailbox full") << 552 << "5.2.2 Mailbox full" << false;
        QTest::newRow("451 4.3.0 try later") << 451 << "4.3.0 Try later" << false;
        QTest::newRow("450 greylisted, no code") << 450 << "Greylisted, try later" << false;
        // An enhanced code counts only where it opens the text; the same 5.7.1 later in
        // parentheses gives false.
        QTest::newRow("5.7.1 later in the text") << 550 << "No such user (5.7.1)" << false;
        // Code 0 with a text that looks like a server's 5.7.1 still gives false.
        QTest::newRow("our own reason") << 0 << "5.7.1 connection lost" << false;
    }
    void concernsTheSender()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, sender);
        // The third argument is derived from the code: true for 500 and above. So the 421, 450 and
        // 451 rows pass false, and the 535, 550, 552 and 554 rows pass true.
        QCOMPARE(concernsSender(FailureReason{code, text, code >= 500}), sender);
    }
};

QTEST_GUILESS_MAIN(TestSmtpReply)
#include "tst_SmtpReply.moc"
