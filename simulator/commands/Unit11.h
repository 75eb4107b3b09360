// The point-command worker: one short-lived thread per press of a send
// button of the point-command window. It makes the blocking library call
// (two for select-before-operate) and hands each result line to the GUI
// thread, where it replaces the text of the window's result label.
//
// Threads: the inputs were read on the GUI thread before the worker starts;
// the worker touches no widget and never waits for the GUI thread. It is
// counted among the client's workers (client_workers.h), so deleting the
// client or quitting waits for it once the library has ended its wait; a
// line for a client deleted meanwhile is dropped by the slot's generation.
#ifndef TESSIVAR_COMMANDS_UNIT11_H
#define TESSIVAR_COMMANDS_UNIT11_H

#include <functional>

#include "commands/point_command.h"

namespace tessivar {

class threadPointCmd {
public:
    // Starts the worker of slot q's point-command window (GUI thread).
    static void Start(int slot, PointCommandInput input);

    // The thread body: the page's sender. Each library call is followed by
    // its result line, given to `emitLine` in the order made. Nothing is
    // sent, and no line made, for an operation the page does not offer.
    static void Execute(const PointCommandInput &input, const std::function<void(const QString &)> &emitLine);
};

}  // namespace tessivar

#endif
