#pragma once

#include <QByteArray>
#include <QString>

namespace pelicast {

class AbortFlag;
class Prompts;
class RecipientList;
class RecipientsPage;
struct RecipientLists;

// The export of one list to an address text file (exportAddresses): every address of the
// list of the selected tab (Success for tab 1, Error for tab 2, All otherwise), in the
// list's order, each followed by CR LF, nothing else.
//
// It is a plain loop: no window events run while it writes (the Abort button cannot be
// clicked then), but a pending abort request still stops it before its first line. The
// progress bar follows the records; the list's view link is off while it writes and its
// first record is current afterwards. The file is written through a temporary file that
// replaces the target only when everything was written, so a failure leaves the old file
// (or no file) behind.
//
// Errors are thrown as pelicast::Error after the page has been tidied up.
class TextExport
{
public:
    TextExport(RecipientLists &lists, RecipientsPage &page, Prompts &prompts, AbortFlag &abort);

    // Asks for the file, then writes the selected tab's list to it.
    void run();
    // Writes a list to a file (the steps after the dialog).
    void writeList(RecipientList &list, const QString &path);
    // With the reasons, the list is written as CSV (RFC 4180, CR LF line ends) under the
    // header line csvHeader(): each address, its failure's reason as the list keeps it, and
    // "permanent" or "temporary" (both empty for an address without a reason). A field
    // holding a comma, a quote, CR or LF is quoted, its quotes doubled, so that any address
    // and reason reads back whole; the import recognises the header and reads the address
    // column. Off by default: the file is then a plain address file, one a line.
    void setWithReasons(bool with) { m_withReasons = with; }
    // With the fields, the list is written as CSV the same way under the header "address"
    // and the names of the list's other fields (the Error list's reasons among them, as
    // "Reason" and "Permanent"): each address and its values as a message shows them, empty
    // for none. (With the reasons too, "reason,failure" follow.)
    void setWithFields(bool with) { m_withFields = with; }
    static QByteArray csvHeader() { return csvAddressColumn() + csvReasonColumns(); }
    static QByteArray csvAddressColumn() { return QByteArrayLiteral("address"); }
    static QByteArray csvReasonColumns() { return QByteArrayLiteral(",reason,failure"); }

private:
    RecipientLists &m_lists;
    RecipientsPage &m_page;
    Prompts &m_prompts;
    AbortFlag &m_abort;
    bool m_withReasons = false;
    bool m_withFields = false;
};

} // namespace pelicast
