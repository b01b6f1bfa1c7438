/*
 * Builds a read-only dialog that shows one recipient's copy of a message. Header fields are
 * plain-text labels in a form. The subject and the body come from MessageFactory, with a Recipient
 * built from the address, and HTML bodies are rendered with their pictures resolved from the
 * body's folder. pictureList describes the inline pictures the HTML body refers to, or else the
 * error that finding them raised.
 */
#include "ui/MessagePreview.h"

#include "common/Error.h"
#include "delivery/ServerSettings.h"
#include "draft/MessageDraft.h"
#include "message/InlinePictures.h"
#include "message/MailAddress.h"
#include "delivery/MessageFactory.h"
#include "ui/WindowFit.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace pelicast {

namespace {

// The pictures every copy carries, one line each, or why the run would not start.
QString pictureList(const MessageDraft &draft)
{
    // Plain-text messages carry no inline pictures, so the search is skipped.
    if (!draft.HTML)
        return QStringLiteral("(none)");
    try {
        QStringList lines;
        for (const InlinePicture &picture :
             InlinePictures::find(draft.Body.join(u'\n'), draft.BodyFolder, {}))
            lines << InlinePictures::describe(picture);
        return lines.isEmpty() ? QStringLiteral("(none)") : lines.join(u'\n');
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

} // namespace

MessagePreview::MessagePreview(const MessageDraft &draft, const ServerSettings &settings,
                               const QString &address, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MessagePreview"));
    setWindowTitle(QStringLiteral("Preview: ") + address);
    resize(640, 520);
    auto *layout = new QVBoxLayout(this);
    auto *fields = new QFormLayout;
    const auto addField = [&](const QString &label, const QString &value, const char *name) {
        // Plain text: a subject or name holding "&", quotes or tags is shown as it is sent.
        auto *text = new QLabel(value, this);
        text->setTextFormat(Qt::PlainText);
        text->setObjectName(QLatin1String(name));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        fields->addRow(label, text);
    };
    // With a name the sender reads "Name <address>"; with no name, just the address.
    const QString from = settings.Name.isEmpty()
                             ? settings.Email
                             : settings.Name + QStringLiteral(" <") + settings.Email + u'>';
    addField(QStringLiteral("From:"), from, "previewFrom");
    addField(QStringLiteral("To:"), address, "previewTo");
    // The subject and the body are both built for this one recipient, so per-recipient parts are
    // filled in as they would be sent.
    const Recipient recipient(address);
    addField(QStringLiteral("Subject:"), MessageFactory::subjectFor(draft, recipient),
             "previewSubject");
    QStringList names;
    for (const QString &path : draft.Attachments)
        names << QFileInfo(path).fileName();
    addField(QStringLiteral("Attachments:"),
             names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", ")),
             "previewAttachments");
    addField(QStringLiteral("Pictures:"), pictureList(draft), "previewPictures");
    layout->addLayout(fields);

    auto *body = new QTextBrowser(this);
    body->setObjectName(QStringLiteral("previewBody"));
    // Clicking a link does not navigate, so the preview keeps showing the message.
    body->setOpenLinks(false);
    const QString text = MessageFactory::bodyLinesFor(draft, recipient).join(u'\n');
    if (draft.HTML) {
        // Relative picture paths in the HTML resolve against the body's folder; with no folder, no
        // search path is set.
        if (!draft.BodyFolder.isEmpty())
            body->setSearchPaths({draft.BodyFolder});
        body->setHtml(text);
    } else {
        body->setPlainText(text);
    }
    layout->addWidget(body, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    fitOnScreen(this); // a small screen with large fonts gets a smaller dialog
}

} // namespace pelicast
