#pragma once

#include "recipients/RecipientsPage.h"

namespace pelicast::cli {

// The "Recipents" page of a program without a window: the All tab is the one shown, and
// what the commands would show there (counts, status text, progress) goes nowhere.
class QuietRecipientsPage : public RecipientsPage
{
public:
    int selectedListTab() const override { return 0; }
    QString newAddressText() const override { return QString(); }
    void setNewAddressText(const QString &) override {}
    void setCountLabel(const QString &) override {}
    void setControlEnabled(RecipientControl, bool) override {}
    void setStatusText(const QString &) override {}
    void setAbortButtonVisible(bool) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
};

} // namespace pelicast::cli
