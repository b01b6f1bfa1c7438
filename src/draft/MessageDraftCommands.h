#pragma once

#include "draft/MessageDraft.h"

#include <QString>

namespace pelicast {

class MessagePage;
class Prompts;

// The commands of the "Message" tab. Each handler runs when its control is used; the ones
// that follow a control's new state take that state as their argument and store it in the
// draft. Errors (a file that cannot be read or written) are thrown as pelicast::Error and
// leave the draft as it was.
//
// Start-up applies the loaded draft to the controls with their signals blocked and then
// runs setCharsetFromTable(EncodingInternal), setCharsetIndex(EncodingComboIndex) and
// setCustomCharset(EncodingEditBox), so that enabling and tooltips match. A charset index
// outside the table is kept as it is: the list shows no entry, the tooltip and a send run
// use the table's name for unknown indexes.
class MessageDraftCommands
{
public:
    // The file dialogs are the program's (fileDialogs()): Open and Save share theirs with the
    // address import and export.
    MessageDraftCommands(MessageDraft &draft, MessagePage &page, Prompts &prompts);

    void openBody();         // Open message: replaces the body with a text file's lines
    void saveBody();         // Save message: writes the body to a text file
    void clearBody();        // Clear message, after "Clear?"
    void addAttachment();    // Add attachment
    void clearAttachments(); // Clear attachments, without a question
    void refreshAttachmentList();

    void setWordWrap(bool wordWrap);
    void setCharsetFromTable(bool charsetFromTable);
    void setCharsetIndex(int index);
    void setCustomCharset(const QString &text);

    void showScriptsHelp(); // scriptsHelpText() in a message box

    // The scripts help text: eight lines joined by CR LF.
    static QString scriptsHelpText();

private:
    MessageDraft &m_draft;
    MessagePage &m_page;
    Prompts &m_prompts;
};

} // namespace pelicast
