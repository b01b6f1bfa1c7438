#pragma once

#include "delivery/SendRunView.h"

#include <QString>

namespace pelicast::cli {

// The send run's view on a terminal. There are no controls to lock or restore; what is
// left is the progress (a bar on standard error, when that is a terminal) and the error
// that ended a run, shown on standard error as the window's error box shows it.
class ConsoleSendRunView : public SendRunView
{
public:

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

    // The error that ended the run, once it has ended.
    void showError(const QString &text);

private:
    int m_maximum = 0;
};

} // namespace pelicast::cli
