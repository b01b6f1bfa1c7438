#pragma once

#include "common/Prompts.h"

#include <QString>

#include <optional>

namespace pelicast {

// The answers of a program that shows nothing and asks nobody (the command-line tool, the
// benchmarks, the fuzz targets): a file dialog picks the file given here (or is cancelled
// without one), the three-way warning gets the answer given here, every confirmation is
// declined, and nothing is shown. The defaults leave things as they are.
class QuietPrompts : public Prompts
{
public:
    explicit QuietPrompts(std::optional<QString> file = std::nullopt,
                          Answer warningAnswer = Answer::No)
        : file(std::move(file)), warningAnswer(warningAnswer)
    {
    }

    std::optional<QString> file;
    Answer warningAnswer;

    Answer warningYesNoCancel(const QString &, Answer) override { return warningAnswer; }
    bool confirmOkCancel(const QString &) override { return false; }
    bool confirmYesNo(const QString &, Answer) override { return false; }
    std::optional<QString> inputBox(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void message(const QString &) override {}
    void error(const QString &) override {}
    std::optional<QString> openFile(const FileDialogSpec &) override { return file; }
    std::optional<QString> saveFile(const FileDialogSpec &) override { return file; }
};

} // namespace pelicast
