#pragma once

#include "app/InterfaceKindTableUnit.h"

#include <memory>
#include <string>

namespace tavrel {

class TLogView;
class TRequestServer;

// The interface of one kind while it runs: its request server (the web door
// with it), from the making to the one stop, and what a view shows of it.
// Whatever shows the interface (the main window, on a display or offscreen)
// only looks at it: it starts and stops it and receives its start and stop
// lines as a log view, so the server never lives and dies with a widget.
class TRunningInterface {
public:
    // Makes the kind's request server, not yet listening.
    explicit TRunningInterface(const TInterfaceKindRow& kind);
    ~TRunningInterface();
    TRunningInterface(const TRunningInterface&) = delete;
    TRunningInterface& operator=(const TRunningInterface&) = delete;

    // Shows the kind's start line in `view`, then listens on the kind's
    // port, and on its web port when one is set; throws when a port cannot
    // be bound.
    void Start(TLogView& view);
    // Stops the server, then shows the stop line in `view`; only the first
    // call does anything, whichever way the end comes. Throws when a request
    // is still inside a device call after 5 seconds (StopTimedOut() says so
    // from then on); the server is stopped all the same.
    void Stop(TLogView& view);
    // Stop for an end with nobody there to answer a box: a stop that runs
    // out of time is logged instead of thrown.
    void StopLogged(TLogView& view);

    bool Stopped() const { return stopped_; }
    // The process must then end at once rather than free what that request
    // is still using.
    bool StopTimedOut() const { return stopTimedOut_; }

    // What the server and the device are doing, in the status bar's words.
    std::string StatusLine() const;
    const TInterfaceKindRow& Kind() const { return kind_; }
    TRequestServer& Server() const { return *server_; }

private:
    const TInterfaceKindRow& kind_;
    std::unique_ptr<TRequestServer> server_;
    bool stopped_ = false;
    bool stopTimedOut_ = false;
};

// The running interface while it exists: what the program's end reaches
// when it cannot go through the window (the display went away).
extern TRunningInterface* RunningInterface;

} // namespace tavrel
