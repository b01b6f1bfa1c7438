#pragma once

namespace pelicast {

// The long commands that a close must wait for: the send run and the address import. The
// window implements this; a close while one of them runs sets its stop or abort flag and
// goes ahead once the command has ended (AppState::commandEnded).
class RunningCommands
{
public:
    virtual ~RunningCommands() = default;
    virtual bool isBusy() const = 0; // a send run or an import is active
    virtual void requestStop() = 0;  // StopRequested / AbortRequested
};

} // namespace pelicast
