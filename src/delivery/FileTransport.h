#pragma once

#include "delivery/ActivityLog.h"
#include "delivery/MessageFactory.h"
#include "delivery/MessageTransport.h"

#include <QString>

namespace pelicast {

// The dry run's transport: each message is written to a folder as a mail program saves
// one, the n-th handed over to n.eml with six digits at least (000001.eml, ...), and the
// log reads as a send's: "Sending to ... " and "Send Success: " (or "Send Fail: " when the
// message cannot be built, e.g. an unreadable attachment). Nothing connects.
//
// The folder starts clean: prepare() creates it when missing, refuses it when it holds
// anything but the messages of an earlier dry run, and removes those, so that what the
// folder holds afterwards is this run's messages and nothing else.
class FileTransport : public MessageTransport
{
    Q_OBJECT
public:
    // The log must outlive the transport.
    FileTransport(const ActivityLog &log, QString folder, QObject *parent = nullptr);

    void PrepareMessage(const MessageDraft &draft, const ServerSettings &settings) override;
    // Throws pelicast::Error when the file cannot be written.
    void SendToRecipient(const Recipient &recipient, DeliveryCallback done) override;
    bool hasOpenConnection() override { return false; }
    void closeConnection() override {}
    QList<InlinePicture> pictures() const override { return m_factory.pictures(); }

    static QString fileName(int number); // "000001.eml"
    // A name fileName() gives.
    static bool isMessageFileName(const QString &name);

private:
    void prepareFolder();
    void write(int number, const MessageText &message);

    const ActivityLog &m_log;
    QString m_folder;
    MessageFactory m_factory;
    int m_written = 0;
};

} // namespace pelicast
