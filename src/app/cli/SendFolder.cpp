#include "SendFolder.h"

#include "common/Error.h"
#include "draft/BodyFile.h"
#include "recipients/DatabaseFile.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace pelicast::cli {

namespace {

const QString bodyFile = QStringLiteral("body.dat");

// The file's own error, said of the file: a state folder holds several.
template<typename F> void aboutFile(const QString &path, F &&operation)
{
    try {
        operation();
    } catch (const Error &e) {
        throw Error(QDir::toNativeSeparators(path) + QStringLiteral(": ") + e.text());
    }
}

} // namespace

SendFolder::SendFolder(const QString &folder) : dir(QDir(folder).absolutePath())
{
}

std::array<std::pair<RecipientList *, QString>, 3> SendFolder::listFiles()
{
    return {{{&lists.MainTable, QStringLiteral("db.sdb")},
             {&lists.SuccessTable, QStringLiteral("db_success.sdb")},
             {&lists.ErrorTable, QStringLiteral("db_error.sdb")}}};
}

QString SendFolder::filePath(const QString &name) const
{
    return QDir(dir).filePath(name);
}

void SendFolder::load()
{
    LoadSettings(filePath(settingsFileName()), draft, settings);
    lists.openAll();
    for (const auto &[list, name] : listFiles()) {
        const QString path = filePath(name);
        if (QFileInfo::exists(path))
            aboutFile(path, [&] { LoadDatabaseFile(*list, path); });
    }
    const QString body = filePath(bodyFile);
    draft.BodyFolder = QFileInfo(body).absolutePath();
    if (QFileInfo::exists(body))
        aboutFile(body, [&] { draft.Body = readBodyFile(body); });
}

void SendFolder::saveLists()
{
    std::optional<Error> first;
    for (const auto &[list, name] : listFiles()) {
        const QString path = filePath(name);
        try {
            aboutFile(path, [&] { SaveDatabaseFile(*list, path); });
        } catch (const Error &e) {
            if (!first)
                first = e;
        }
    }
    if (first)
        throw *first;
}

} // namespace pelicast::cli
