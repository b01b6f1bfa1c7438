#pragma once

#include "mailing/SendRunView.h"

#include <QString>

namespace pelicast::cli {

// The send run's view on a terminal. There are no controls to lock or restore; what is
// left is the progress (a bar on standard error, when that is a terminal) and the error
// that ended a run, shown on standard error as the window's error box shows it.
class ConsoleSendRunView : public SendRunView
{
public:
    bool errorShown() const { return m_errorShown; }

    void showStatisticsTab() override {}
    void setStopButtonsVisible(bool) override {}
    void setMessageTabEnabled(bool) override {}
    void setListGridsEnabled(bool) override {}
    void setListTabHandlerAttached(bool) override {}
    void lockListCommands() override {}
    void setSettingsTabEnabled(bool) override {}
    void setSendEnabled(bool) override {}
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void RefreshRecipientCount() override {}
    void PageControl2Change() override {}
    void showError(const QString &text) override;

private:
    int m_maximum = 0;
    bool m_errorShown = false;
};

} // namespace pelicast::cli
