/*
 * Answers each prompt from a queue filled by the test and records the question in asked before
 * answering. next() hands out the queued answers one by one. Once the queue is empty, it returns
 * an invalid QVariant and sets ranDry, and every prompt turns that value into its cancelling
 * answer.
 */
#include "support/ScriptedPrompts.h"

#include <utility>

namespace pelicast::test {

QVariant ScriptedPrompts::next()
{
    // ranDry stays set; enqueuing a later answer does not clear it.
    if (m_answers.isEmpty()) {
        ranDry = true;
        return {};
    }
    return m_answers.dequeue();
}

Answer ScriptedPrompts::warningYesNoCancel(const QString &text, Answer defaultAnswer)
{
    // A question whose safe answer is No says so.
    asked << (defaultAnswer == Answer::No ? QStringLiteral("warning, default No: ")
                                          : QStringLiteral("warning: "))
                 + text;
    const QVariant v = next();
    // An invalid value means the queue ran dry, which gives Cancel. Otherwise the int stored by
    // answer() becomes an Answer again.
    return v.isValid() ? Answer(v.toInt()) : Answer::Cancel;
}

bool ScriptedPrompts::confirmOkCancel(const QString &text)
{
    asked << QStringLiteral("confirmOkCancel: ") + text;
    // An empty queue gives an invalid QVariant, whose toBool() is false, so the question is
    // declined.
    return next().toBool();
}

bool ScriptedPrompts::confirmYesNo(const QString &text, Answer defaultAnswer)
{
    // A question whose safe answer is No says so.
    asked << (defaultAnswer == Answer::No ? QStringLiteral("confirmYesNo, default No: ")
                                          : QStringLiteral("confirmYesNo: "))
                 + text;
    if (whenAsked)
        std::exchange(whenAsked, nullptr)();
    return next().toBool();
}

std::optional<QString> ScriptedPrompts::inputBox(const QString &caption, const QString &prompt,
                                                 const QString &initial)
{
    asked << QStringLiteral("input: ") + caption + u'|' + prompt + u'|' + initial;
    const QVariant v = next();
    // An invalid value, from answerText(std::nullopt) or from an empty queue, means the box was
    // cancelled.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void ScriptedPrompts::message(const QString &text)
{
    // A message takes no answer, so it leaves the queue untouched.
    asked << QStringLiteral("message: ") + text;
}

void ScriptedPrompts::error(const QString &text)
{
    asked << QStringLiteral("error: ") + text;
    // Unlike whenAsked, whenError stays set and runs for every error box.
    if (whenError)
        whenError();
}

std::optional<QString> ScriptedPrompts::openFile(const FileDialogSpec &spec)
{
    asked << QStringLiteral("open: ") + spec.filter;
    dialogs << spec;
    const QVariant v = next();
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<QString> ScriptedPrompts::saveFile(const FileDialogSpec &spec)
{
    asked << QStringLiteral("save: ") + spec.filter;
    dialogs << spec;
    const QVariant v = next();
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

} // namespace pelicast::test
