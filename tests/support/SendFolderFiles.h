#pragma once

#include "delivery/ServerSettings.h"
#include "draft/BodyFile.h"
#include "draft/MessageDraft.h"
#include "recipients/DatabaseFile.h"
#include "recipients/RecipientList.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

namespace pelicast::test {

// A database file as the program saves it, its addresses in the order given.
inline void saveList(const QString &path, const QString &indexName, const QStringList &addresses)
{
    RecipientList list(indexName);
    list.OpenList();
    list.beginLoad(false);
    for (const QString &a : addresses)
        list.addLoadedRecord(a, RecipientList::Added);
    list.finishLoad();
    SaveDatabaseFile(list, path);
}

// The addresses of a database file in file order; throws as the program's load does.
inline QStringList addressesIn(const QString &path)
{
    RecipientList list(QStringLiteral("MainTableIndex"));
    list.OpenList();
    LoadDatabaseFile(list, path);
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.addressAt(i);
    return out;
}

// The settings and the body of a folder for `pelicast-cli send --dir`: a server at
// 127.0.0.1:port, sent as "Me <me@example.org>", the body in UTF-8 (HTML or plain). adjust
// changes the settings before they are written. The lists are the caller's.
inline void writeSendFolder(const QString &folder, const QString &port, const QString &subject,
                            const QStringList &body, bool html = false,
                            const std::function<void(ServerSettings &)> &adjust = {})
{
    MessageDraft draft;
    draft.Subject = subject;
    draft.HTML = html;
    draft.EncodingInternal = false;
    draft.EncodingEditBox = QStringLiteral("UTF-8");
    ServerSettings settings;
    settings.Server = QStringLiteral("127.0.0.1");
    settings.ServerPort = port;
    settings.Name = QStringLiteral("Me");
    settings.Email = QStringLiteral("me@example.org");
    if (adjust)
        adjust(settings);
    SaveSettings(QDir(folder).filePath(QStringLiteral("Pelicast.ini")), draft, settings);
    writeBodyFile(QDir(folder).filePath(QStringLiteral("body.dat")), body);
}

} // namespace pelicast::test
