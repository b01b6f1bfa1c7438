#pragma once

#include "common/Prompts.h"

#include <QQueue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace pelicast::test {

// A Prompts that records every question and answers from a queue filled by the test.
// Each asked() entry is "<kind>: <text>", e.g. "warning: Really clear \"All\" database ?".
// An empty queue answers a question with its safe choice (Cancel / No / cancelled dialog)
// and records that it ran dry, so a test can check it scripted every answer.
class ScriptedPrompts : public Prompts
{
public:
    // Answers, consumed in order by whichever question comes next.
    void answer(Answer a) { m_answers.enqueue(QVariant::fromValue(int(a))); }
    void answerOk(bool ok) { m_answers.enqueue(QVariant(ok)); }
    void answerText(const std::optional<QString> &text)
    {
        m_answers.enqueue(text ? QVariant(*text) : QVariant());
    }
    void answerFile(const std::optional<QString> &path) { answerText(path); }
    // Cancelled, without a temporary std::optional<QString>: GCC 12 at -O3 takes the empty
    // optional's string for one that may be destroyed uninitialised (-Wmaybe-uninitialized).
    void answerText(std::nullopt_t) { m_answers.enqueue(QVariant()); }
    void answerFile(std::nullopt_t) { answerText(std::nullopt); }

    QStringList asked;              // every question, message and dialog, in order
    QList<FileDialogSpec> dialogs;  // the file dialogs, in order
    bool ranDry = false;
    // Called as an error box comes up (after it is recorded): a test looks there at what
    // the program had done by the time the box would have held it up.
    std::function<void()> whenError;
    // Called as a Yes/No question comes up (after it is recorded), as whenError.
    std::function<void()> whenAsked;

    Answer warningYesNoCancel(const QString &text, Answer defaultAnswer = Answer::Yes) override;
    bool confirmOkCancel(const QString &text) override;
    bool confirmYesNo(const QString &text, Answer defaultAnswer = Answer::Yes) override;
    std::optional<QString> inputBox(const QString &caption, const QString &prompt,
                                    const QString &initial) override;
    void message(const QString &text) override;
    void error(const QString &text) override;
    std::optional<QString> openFile(const FileDialogSpec &spec) override;
    std::optional<QString> saveFile(const FileDialogSpec &spec) override;

private:
    QVariant next();
    QQueue<QVariant> m_answers;
};

} // namespace pelicast::test
