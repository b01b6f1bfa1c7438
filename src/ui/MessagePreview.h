#pragma once

#include <QDialog>

namespace pelicast {

struct MessageDraft;
struct ServerSettings;

// The message as one recipient receives it: sender, recipient, personalised subject, the
// attachments' names and the body, HTML rendered (local pictures from the body's folder).
class MessagePreview : public QDialog
{
    Q_OBJECT
public:
    MessagePreview(const MessageDraft &draft, const ServerSettings &settings,
                   const QString &address, QWidget *parent = nullptr);
};

} // namespace pelicast
