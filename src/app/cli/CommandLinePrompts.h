#pragma once

#include "common/Prompts.h"

#include <QString>

namespace pelicast::cli {

// The answers a command line gives where the window would ask: the file is the one named
// on the command line, and every question gets its "leave things as they are" answer (No,
// Cancel). Nothing is shown.
class CommandLinePrompts : public Prompts
{
public:
    explicit CommandLinePrompts(QString file) : m_file(std::move(file)) {}

    Answer warningYesNoCancel(const QString &) override { return Answer::No; }
    bool confirmOkCancel(const QString &) override { return false; }
    bool confirmYesNo(const QString &, Answer) override { return false; }
    std::optional<QString> inputBox(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void message(const QString &) override {}
    void error(const QString &) override {}
    std::optional<QString> openFile(const FileDialogSpec &) override { return m_file; }
    std::optional<QString> saveFile(const FileDialogSpec &) override { return m_file; }

private:
    QString m_file;
};

} // namespace pelicast::cli
