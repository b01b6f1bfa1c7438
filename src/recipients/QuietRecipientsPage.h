#pragma once

#include "recipients/RecipientsPage.h"

namespace pelicast {

// The "Recipents" page of a program without a window (the command-line tool, the benchmarks,
// the fuzz targets): one list tab stands selected, and what the commands would show there
// (counts, status text, progress) goes nowhere.
class QuietRecipientsPage : public RecipientsPage
{
public:
    // 0 All, 1 Success, 2 Error.
    explicit QuietRecipientsPage(int selectedTab = 0) : m_selectedTab(selectedTab) {}

    int selectedListTab() const override { return m_selectedTab; }
    QString newAddressText() const override { return QString(); }
    void setNewAddressText(const QString &) override {}
    void setCountLabel(const QString &) override {}
    void setControlEnabled(RecipientControl, bool) override {}
    void setStatusText(const QString &) override {}
    void setAbortButtonVisible(bool) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}

private:
    int m_selectedTab;
};

} // namespace pelicast
