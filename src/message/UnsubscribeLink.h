#pragma once

#include "common/Recipient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pelicast {

// The "Unsubscribe link" setting: a mailto: address and/or an https: URL, separated by
// blanks or commas, in which "%EMAIL%" stands for the recipient's address. Every copy of the
// message names them in "List-Unsubscribe" (RFC 2369); an https: link also offers the
// one-click unsubscribe of RFC 8058, which the large mailbox providers ask of bulk senders.
class UnsubscribeLink
{
public:
    // The links of the setting, in order; none for an empty setting. Throws pelicast::Error
    // for a link that is neither mailto: nor https:, or that holds a blank, a control
    // character, "<" or ">".
    static QStringList links(const QString &setting);

    // The header fields for one recipient, each ended by CR LF; empty for an empty setting.
    // "%EMAIL%" (MergeField::email()) becomes the recipient's address, percent-encoded;
    // characters that are not ASCII are percent-encoded as UTF-8. Throws pelicast::Error
    // when a line would be longer than 998 octets (a long address, or "%EMAIL%" many times).
    static QByteArray headerFields(const QString &setting, const Recipient &recipient);
};

} // namespace pelicast
