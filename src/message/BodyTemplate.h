#pragma once

#include <QString>
#include <QStringList>

namespace pelicast {

// The body of a run's messages, made ready once so that each copy only puts its name in:
// the lines joined with CR LF (a line break inside a line becomes CR LF too, so that no
// bare CR or LF reaches the wire), cut where "%NAME%" stands.
class BodyTemplate
{
public:
    BodyTemplate() = default;
    // Without macros the lines are taken as they are: a body personalised already.
    BodyTemplate(const QStringList &lines, bool withMacros);

    // The body for the recipient whose name (the text before the address's "<") is given.
    QString text(const QString &name) const;
    // Every recipient gets the same text.
    bool isFixed() const { return m_pieces.size() == 1; }
    // The text between the macros, one more than there are macros.
    const QStringList &pieces() const { return m_pieces; }
    // The pieces with the name between them are the text for every name without a line
    // break of its own.
    bool isCutExactly() const { return m_cutExactly; }

    static QString joinedLines(const QStringList &lines);

private:
    QStringList m_lines;
    QStringList m_pieces;
    // The pieces with the name between them are the text: no line holds a line break, which
    // a name's own CR or LF could join into one CR LF with its neighbours.
    bool m_cutExactly = true;
};

} // namespace pelicast
