#pragma once

#include "common/Recipient.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace pelicast {

// A merge field: a token that each recipient's copy of a text shows as the recipient's own
// value. Without case sensitivity only the ASCII letters A to Z match their lower-case forms.
struct MergeField
{
    QString token;
    Qt::CaseSensitivity matching = Qt::CaseSensitive;
    std::function<QString(const Recipient &)> value;

    // "%NAME%", upper case only: the text of the stored address before its first "<",
    // exactly as stored (blanks and quotes kept); empty when it holds no "<".
    static MergeField name();
    // "%EMAIL%", in any case: the e-mail address of the recipient's first mailbox.
    static MergeField email();
};

// A text with its merge fields cut out once, so that each recipient's copy only puts its
// values in: the subject, the body, the unsubscribe link and the preview are all made this
// way. The fields are found left to right without overlap (where two start at the same
// place, the first of the list), and a value put in is never searched again.
//
// A body is made of lines: they are joined with CR LF (a line break inside a line becomes
// CR LF too, so that no bare CR or LF reaches the wire), and a field never spans the CR LF
// between two lines.
class MergeTemplate
{
public:
    MergeTemplate() = default;
    // A text on its own, taken as it is.
    MergeTemplate(const QString &text, const QList<MergeField> &fields);
    // Lines of a body. Without fields the lines are taken as they are: a body personalised
    // already.
    static MergeTemplate ofLines(const QStringList &lines, const QList<MergeField> &fields);

    // The recipient's values, one per field of the template, in the fields' order.
    QStringList values(const Recipient &recipient) const;
    // The text for a recipient, or for values (one per field, as values() gives them).
    QString text(const Recipient &recipient) const { return text(values(recipient)); }
    QString text(const QStringList &values) const;

    // Every recipient gets the same text.
    bool isFixed() const { return m_pieces.size() == 1; }
    // The text between the fields, one more than there are fields in the text.
    const QStringList &pieces() const { return m_pieces; }
    // Which field (its index in the template's list) stands after each piece but the last.
    const QList<int> &fieldsBetween() const { return m_between; }
    // The pieces with the values between them are the text for any values without a line
    // break of their own (always, for a text that is not a body of lines).
    bool isCutExactly() const { return m_cutExactly; }

    static QString joinedLines(const QStringList &lines);

    // The fields of a message's subject and body ("%NAME%").
    static QList<MergeField> messageFields() { return {MergeField::name()}; }
    // The fields of the unsubscribe link ("%EMAIL%").
    static QList<MergeField> linkFields() { return {MergeField::email()}; }

private:
    void cut(const QString &text);
    QString replaced(const QString &text, const QStringList &values) const;

    QList<MergeField> m_fields;
    QStringList m_lines; // of a body; empty for a text on its own
    QStringList m_pieces{QString()};
    QList<int> m_between;
    // The pieces with the values between them are the text: no line holds a line break,
    // which a value's own CR or LF could join into one CR LF with its neighbours.
    bool m_cutExactly = true;
};

} // namespace pelicast
