#pragma once

#include "delivery/ActivityLog.h"
#include "delivery/Mailer.h"
#include "delivery/SmtpConnectionPool.h"
#include "recipients/RecipientLists.h"

namespace pelicast {

// The data container: everything that lives from start-up to the end of the program and is
// shared by the window's commands. The three lists with their view links come from
// RecipientLists (MainTable, SuccessTable, ErrorTable; DataSource1..3); they start closed
// and start-up opens them. Created before the main window, whose creation fills the lists.
// The outgoing message and its SMTP client are one Mailer, which writes to Log; the window
// points Log at its log view. The send run hands its messages to the pool, which uses the
// Mailer for one connection and connections of its own for more.
class TDataModule1 : public RecipientLists
{
public:
    TDataModule1() = default;
    TDataModule1(const TDataModule1 &) = delete;
    TDataModule1 &operator=(const TDataModule1 &) = delete;

    ActivityLog Log;
    Mailer mailer{Log};
    SmtpConnectionPool connections{mailer, Log};
};

} // namespace pelicast
