#pragma once

#include "recipients/RecipientsPage.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace pelicast::test {

// A RecipientsPage that only remembers what was done to it: the last value of each
// control, and every status text, Abort visibility and progress value in order. It can run
// a hook when the status text or the progress changes (the moment a user could click a
// button). A control that nothing has enabled or disabled yet has no state (enabledState()
// gives no value), so a test can tell a control the code forgot from one it set.
class FakeRecipientsPage : public RecipientsPage
{
public:
    int tab = 0;                                // PageControl2's selected tab
    QString edit1;                              // Edit1's text
    QString countLabel = QStringLiteral("unset"); // Label1
    QString statusText;                         // status bar panel 0
    QStringList statusTexts;
    QStringList shownAtOnce;                    // texts painted at once during a long command
    bool abortVisible = false;                  // AbortButton
    QList<bool> abortVisibility;
    int progressMaximum = 0;
    QList<int> progressMaximums;
    int progressPosition = 0;
    QList<int> progressPositions;
    std::map<RecipientControl, bool> enabled;
    std::function<void(const QString &)> onStatusText;
    std::function<void(int)> onProgressPosition;

    std::optional<bool> enabledState(RecipientControl control) const
    {
        const auto it = enabled.find(control);
        if (it == enabled.end())
            return std::nullopt;
        return it->second;
    }

    int selectedListTab() const override { return tab; }
    QString newAddressText() const override { return edit1; }
    void setNewAddressText(const QString &text) override { edit1 = text; }
    void setCountLabel(const QString &text) override { countLabel = text; }
    void setControlEnabled(RecipientControl control, bool on) override { enabled[control] = on; }
    void setStatusText(const QString &text) override
    {
        statusText = text;
        statusTexts << text;
        if (onStatusText)
            onStatusText(text);
    }
    void showStatusNow(const QString &text) override
    {
        statusText = text;
        shownAtOnce << text;
    }
    void setAbortButtonVisible(bool visible) override
    {
        abortVisible = visible;
        abortVisibility << visible;
    }
    void setProgressMaximum(int maximum) override
    {
        progressMaximum = maximum;
        progressMaximums << maximum;
    }
    void setProgressPosition(int position) override
    {
        progressPosition = position;
        progressPositions << position;
        if (onProgressPosition)
            onProgressPosition(position);
    }
};

} // namespace pelicast::test
