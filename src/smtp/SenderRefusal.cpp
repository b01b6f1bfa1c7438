/*
 * Sorts a server's refusal by its reply code, then by the enhanced status code leading its text.
 */
#include "smtp/SenderRefusal.h"

#include <QRegularExpression>

namespace pelicast {

bool concernsSender(const FailureReason &reason)
{
    switch (reason.replyCode) {
    case 0:
        return false;
    case 421:
    case 530:
    case 534:
    case 535:
    case 538:
        return true;
    default:
        break;
    }
    // The enhanced status code leads the reply's text: class.subject.detail.
    static const QRegularExpression enhanced(QStringLiteral("^([245])\\.(\\d{1,3})\\.(\\d{1,3})(?!\\d)"));
    const QRegularExpressionMatch code = enhanced.match(reason.text);
    if (!code.hasMatch())
        return false;
    const int subject = code.captured(2).toInt();
    const int detail = code.captured(3).toInt();
    if (subject == 7)
        return true;
    // x.2.0 alone stays the recipient's; only the word "quota" makes it the sender's.
    return subject == 2 && detail == 0 && reason.text.contains(u"quota", Qt::CaseInsensitive);
}

} // namespace pelicast
