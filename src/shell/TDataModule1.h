#pragma once

#include "delivery/ActivityLog.h"
#include "delivery/SmtpTransport.h"
#include "delivery/SmtpConnectionPool.h"
#include "recipients/RecipientLists.h"

namespace pelicast {

// The data container: everything that lives from start-up to the end of the program and is
// shared by the window's commands. The three lists with their view links come from
// RecipientLists (MainTable, SuccessTable, ErrorTable; DataSource1..3); they start closed
// and start-up opens them. Created before the main window, whose creation fills the lists.
// The window points Log at its log view. The send run hands its messages to the pool of SMTP
// connections; Send Test has a connection of its own, given the pool's configuration when a
// test starts, so that a test and a run never share one. Both outlive the window: a server's
// late answer never reaches a window that is gone.
class TDataModule1 : public RecipientLists
{
public:
    TDataModule1() = default;
    TDataModule1(const TDataModule1 &) = delete;
    TDataModule1 &operator=(const TDataModule1 &) = delete;

    ActivityLog Log;
    SmtpConnectionPool connections{Log};
    SmtpTransport testConnection{Log};
};

} // namespace pelicast
