// The hand-over from the library's threads (and command workers) to the GUI
// thread: one queue per client slot and one queued drain.
//
// A producer copies everything it hands over out of the library's records,
// pushes it onto its slot's queue under a short lock and, when no drain is
// pending, posts one to the GUI thread. It never waits for the GUI thread
// (which may be inside KalvorStop of that very client, waiting for the
// producer's task to end). A producer already on the GUI thread (a status
// report from inside Stop, Load or Free) drains the queue itself right after
// its push, so the client's lines stay in order and its own change is
// applied before it returns.
//
// The drain applies, in the order pushed: log, traffic and directory lines
// (appended to their panes in blocks), update displays (row search in the
// data-object grid, then the display), connection changes and posted calls.
// An update's display follows its own log lines. A posted drain gives all
// clients together a few milliseconds of one turn of the event loop and
// goes on in the next turns (clients taking turns at being first), so a
// flood of first reports never holds the window still; a drain that a
// handler calls applies everything at once.
//
// The update flood: an update of a point that is still waiting in the queue
// replaces the waiting one's value (its log lines stay), so a drain shows the
// latest value of each point once. Lines waiting for a pane are bounded like
// the pane itself (ui::kMemoMaxLines, ui::kMemoMaxChars): when the GUI
// thread falls behind, the oldest are dropped and counted, and the pane's
// notice includes them. While a posted drain still has displays to apply,
// each of its turns shows the lines waiting for the panes in order, up to
// a bounded number, those handed over since the batch was taken included:
// under a burst the panes keep showing their newest lines while the
// displays catch up (an update's display still follows its own lines, and
// the log's lines wait only for a call, whose own lines follow them).
// The texts of a flood were allocated by the library's threads: once its
// batch is applied or dropped and no flood waits behind it, the memory
// they took is handed back to the system (ui/give_back.h).
//
// Each queue belongs to the slot's generation (client_generation.h): a new
// generation empties it, and what is pushed under another is dropped.
//
// Threads: any thread pushes; only the GUI thread drains. `mutex` of a slot
// guards its queue and is held only to push or to take the whole queue.
#ifndef TESSIVAR_SHELL_CLIENT_QUEUE_H
#define TESSIVAR_SHELL_CLIENT_QUEUE_H

#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "kalvor/kalvor.h"
#include "shell/callback_lines.h"

namespace tessivar {

// One update as the update callback copied it. The value's bytes are in
// `bytes` (the record's pvValue is not kept).
struct UpdateCopy {
    PointAddress address{};
    PointValue value{};
    ValueBytes bytes;
    UpdateInfo info{};
};

// What one callback hands over for its client, applied in this order.
struct ClientHandOver {
    QStringList log;        // texts for the log pane, one scroll request each
    QStringList traffic;    // texts for the traffic pane, one scroll request each
    QStringList directory;  // texts for the station-command window's directory pane
    std::optional<UpdateCopy> update;  // displayed after the log lines
    std::optional<bool> connected;     // the connection change, after the log lines
};

// Any thread. Pushes under the slot's current generation.
void HandOverToClient(int slot, ClientHandOver &&handOver);

// Any thread. A call applied on the GUI thread in its turn, only while the
// slot still has `generation`.
void QueueClientCall(int slot, u32 generation, std::function<void()> apply);

// GUI thread: applies everything queued for the slot now. Handlers call it
// after KalvorStop, KalvorLoadConfiguration or KalvorFree of the slot's
// object returned, before their own writes, so those come after every line
// and change the call's callbacks produced. Nothing happens when it is
// called from within the slot's own drain.
void DrainClientEvents(int slot);

// GUI thread. What a posted drain may take of one turn of the event loop
// (4 ms): 50 clients first reporting 500 points each would otherwise hold
// it for seconds. At least one update or call is applied per turn; tests
// set 0 to apply one per turn.
std::chrono::microseconds &ClientDrainSlice();

// GUI thread. Whether anything handed over waits to be applied.
bool ClientEventsWaiting();

// GUI thread (a new generation of the slot): empties the slot's queue and
// ties it to `generation`.
void ResetClientQueue(int slot, u32 generation);

// Pending updates the queue keeps at most per slot (distinct points waiting
// for a drain); beyond it a new point's display is dropped, its log lines
// are kept.
inline constexpr int kMaxPendingUpdates = 100000;

}  // namespace tessivar

#endif
