// The timer task of a server object: it sleeps until its next due time
// (or a wake: a pulse armed or released, a connection's periodic sending
// switched on, a clock synchronisation, a stop), then ends the pulse
// commands whose time has come, sends the cyclic (cause 1) and background
// (cause 2) data, and watches each connection's clock synchronisation. A
// stop ends every pulse still running as its time would have, callback
// included, before the task ends: the task is stopped after the link tasks,
// so no pulse is armed after it. Threads: see server_engine.h. The pulse
// tables and the points' due ticks are read and written under the database
// mutex, the clock watchdogs under the wake mutex; the activation-termination
// callback runs with no lock held and reads no link record (the accept or
// connect task may be filling it for the next client): the connection's
// address comes with the pulse's slot.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/core/engine_task.h"
#include "platform/core/seam_slot.h"
#include "protocol/iec_types.h"
#include "server/command/command_handlers.h"
#include "server/command/command_records.h"
#include "server/data/event_ring.h"
#include "server/data/point_database.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/link_records.h"

using namespace slink;

namespace {

constexpr u32 kTaskStopBoundMs = 20000;
// The longest the task sleeps without a due time (a bound, not a beat).
constexpr u32 kLongestWaitMs = 1000;
std::atomic<u32> g_longestWaitMs{kLongestWaitMs};
tgt::SeamSlot<ServerClockSyncHook> g_clockSyncHook;
constexpr u32 kPulseSlotRunning = 2;  // u8Used while its termination callback runs

std::atomic_ref<u32> TimerState(SCLServerParameters *b) { return Atomic(b->u32TimerTaskState); }
bool StopRequested(SCLServerParameters *b) { return TimerState(b).load() == SERVER_TASK_STOP_REQUESTED; }

void WakeTimerTask(void *argument) { eServerTimerTaskWake(static_cast<SCLServerParameters *>(argument), false); }

// What a periodic pass sends a point as, by its type: the cyclic and the
// background type (0 = not sent), and whether the background pass needs the
// periodic measured values switched on.
struct ScanRow {
    u32 u32Type;
    u32 u32Tagged;  // its time-tagged twin, or 0
    u32 u32Cyclic;
    u32 u32Background;
    bool bMeasured;
};

constexpr ScanRow kScanRows[] = {
    {M_SP_NA_1, M_SP_TB_1, 0, M_SP_NA_1, false},         {M_DP_NA_1, M_DP_TB_1, 0, M_DP_NA_1, false},
    {M_ST_NA_1, M_ST_TB_1, 0, M_ST_NA_1, false},         {M_BO_NA_1, M_BO_TB_1, 0, M_BO_NA_1, false},
    {M_ME_NA_1, M_ME_TD_1, M_ME_NA_1, M_ME_NA_1, true},  {M_ME_NB_1, M_ME_TE_1, M_ME_NB_1, M_ME_NB_1, true},
    {M_ME_NC_1, M_ME_TF_1, M_ME_NC_1, M_ME_NC_1, true},  {M_ME_ND_1, 0, M_ME_ND_1, M_ME_ND_1, true},
};

// Without a periodic point the walk is repeated after the longest wait (a
// point's periods do not change while the task runs, so only to stay simple).
u32 LongestWaitMs() { return g_longestWaitMs.load(std::memory_order_relaxed); }

const ScanRow *ScanRowOf(u32 type) {
    for (const ScanRow &row : kScanRows)
        if (row.u32Type == type || (row.u32Tagged != 0 && row.u32Tagged == type)) return &row;
    return nullptr;
}

// Moves the armed commands of the ring into free running slots. A command
// whose confirmation is not queued yet holds back those behind it.
void MovePending(SCLServerParameters *b) {
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    while (b->u16PendingCount > 0) {
        ServerDeferredCommand &from = b->asPendingDeferred[b->u16PendingHead];
        if (!from.u8Armed) break;
        if (from.u8Used) {
            // The reservation keeps running + pending within the 20 slots,
            // so a free one exists.
            u16 slot = b->u16ActiveIndex;
            for (u16 n = 0; n < kServerDeferredSlots && b->asActiveDeferred[slot].u8Used; ++n)
                slot = static_cast<u16>((slot + 1) % kServerDeferredSlots);
            if (b->asActiveDeferred[slot].u8Used) break;
            ServerDeferredCommand &to = b->asActiveDeferred[slot];
            to = from;
            to.u32TypeId = from.sCommand.u32TypeId;
            to.u32Ioa = from.sCommand.u32IOA;
            to.u16CommonAddress = from.sCommand.u16CommonAddress;
            b->u16ActiveIndex = static_cast<u16>((slot + 1) % kServerDeferredSlots);
        }
        from.u8Used = 0;
        b->u16PendingHead = static_cast<u16>((b->u16PendingHead + 1) % kServerDeferredSlots);
        --b->u16PendingCount;
    }
}

// A pulse taken out of the running table to be ended.
struct Ending {
    u16 slot;
    u16 connection;
    ServerDecodedAsdu command;
    u16 port;
    char ip[16];
};

// The point is free again before its termination goes out: a client that
// reads the termination may command the point at once. Only a select of the
// pulse's own session ends with it: a select another connection, or a later
// session of the same one, made meanwhile is theirs, and one whose callback
// runs is held.
void FreePoint(SCLServerParameters *b, const Ending &e, bool ended) {
    std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
    if (ended)
        if (ServerObject *p = ServerFindCommandPoint(b, &e.command))
            if (p->u16SelectConnection == e.connection && p->u32SelectSession == e.command.u32Session &&
                p->u8SelectHeld == 0)
                p->u32Selected = 0;
    b->asActiveDeferred[e.slot].u8Used = 0;
}

// The termination is queued for the session that sent the command (its
// request carries it): a connection that went down since took its client's
// answers with it, and the next client never gets this one; one stopped
// since sends it at its next STARTDT. The application still hears that the
// pulse is over.
i16 ExecuteScheduled(SCLServerParameters *b, Ending &e, i16 *value) {
    KalvorActTermCallback callback = b->sStackCreateParams.pfnActTermCallback;
    i16 result = -1;
    if (callback) {
        ServerCommandRecords records;
        ServerBuildCommandRecordsAt(b, e.port, e.ip, &e.command, &records);
        i16 ignored = 0;
        result =
            callback(b->sStackCreateParams.u16ObjectId, &records.sAddress, &records.sValue, &records.sParams, &ignored);
    }
    FreePoint(b, e, result == 0);
    return result == 0 ? eServerRespondActTerm(b, e.connection, &e.command, value)
                       : eServerRespondActTermNegative(b, e.connection, &e.command, value);
}

// Runs every running command whose pulse time is over, or with all every
// running command (a stop ends them all).
void RunDue(SCLServerParameters *b, u32 now, bool all) {
    Ending due[kServerDeferredSlots];
    u16 count = 0;
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        for (u16 slot = 0; slot < kServerDeferredSlots; ++slot) {
            ServerDeferredCommand &s = b->asActiveDeferred[slot];
            if (s.u8Used != 1 || !(all || tgt::tick::Due(now, s.u32DueTick))) continue;
            // Still counted as running, so the point takes no new pulse
            // while its termination callback runs.
            s.u8Used = kPulseSlotRunning;
            Ending &e = due[count++];
            e.slot = slot;
            e.connection = s.u16ConnectionIndex;
            e.command = s.sCommand;
            e.port = s.u16CallbackPort;
            std::memcpy(e.ip, s.ai8CallbackIPAddress, sizeof e.ip);
        }
    }
    // A stop that comes meanwhile ends the rest all the same.
    for (u16 i = 0; i < count; ++i) {
        i16 value = 0;
        ExecuteScheduled(b, due[i], &value);
    }
}

// The task's last act: every pulse still running or armed in the ring ends
// now. One reserved and never armed cannot be (its link task has ended): it
// is dropped, and the next start empties both tables anyway.
void EndEveryPulse(SCLServerParameters *b) {
    MovePending(b);
    RunDue(b, Now(), true);
}

// One periodic pass over the points: every point whose cyclic or background
// time has come is re-armed and, when its type is sent by that pass, queued
// on every connection in data transfer. Nothing is re-armed while no
// connection is, so a point falls due once when data transfer starts again.
// *pu32Earliest: the earliest next-due tick of any periodic point after the
// pass (the task walks the points again only from then on).
i16 Scan(SCLServerParameters *b, u32 now, u32 *pu32Earliest, i16 *value) {
    const u16 connections = ConnectionCount(b);
    bool any = false;
    for (u16 c = 0; c < connections; ++c) any = any || Link(b, c).u8CyclicEnabled.load() != 0;
    const ServerPointDatabase *db = b->psPointDatabase;
    if (!any || !db) {
        // A connection that starts data transfer wakes the task to scan.
        *pu32Earliest = now + LongestWaitMs();
        return EC_NONE;
    }
    const bool measured = Config(b).u8PeriodicMeasuredValues == 1;
    constexpr u32 kBatch = 64;
    ServerEvent events[kBatch];
    u32 index = 0;
    i16 result = EC_NONE;
    bool first = true;
    u32 earliest = now;
    while (index < db->u16PointCount) {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        u32 count = 0;
        for (; index < db->u16PointCount && count + 2 <= kBatch; ++index) {
            ServerObject &p = db->psServerObject[index];
            if (p.u32CyclicPeriod == 0 && p.u32BackgroundPeriod == 0) continue;
            const ScanRow *row = ScanRowOf(p.u32TypeId);
            struct Pass {
                u32 period;
                u32 *due;
                u32 type;
                u8 cause;
            } passes[] = {
                {p.u32CyclicPeriod, &p.u32NextCyclicDue, row ? row->u32Cyclic : 0, COT_PERIODIC},
                {p.u32BackgroundPeriod, &p.u32NextBackgroundDue,
                 row && (!row->bMeasured || measured) ? row->u32Background : 0, COT_BACKGROUND},
            };
            for (const Pass &pass : passes) {
                if (pass.period == 0) continue;
                if (tgt::tick::Due(now, *pass.due)) {
                    *pass.due = now + pass.period * 1000u;
                    if (pass.type != 0) events[count++] = ServerPointEvent(p, pass.type, pass.cause);
                }
                if (first || static_cast<i32>(*pass.due - earliest) < 0) earliest = *pass.due;
                first = false;
            }
        }
        if (count == 0) continue;
        // Queued while the points are held, so their events reach each ring
        // in the order of their values.
        for (u16 c = 0; c < connections; ++c) {
            if (!Link(b, c).u8CyclicEnabled.load()) continue;
            const i16 code = eServerQueuePointBatch(b, c, SERVER_RING_DATA, events, count, nullptr, value);
            if (code != EC_NONE) result = code;
        }
    }
    *pu32Earliest = first ? now + LongestWaitMs() : earliest;
    return result;
}

// Marks the clock of every connection whose due tick has passed invalid.
// Judged and marked under the wake mutex, which a clock synchronisation
// takes to store its due tick and clear the mark: a synchronisation is never
// undone by a judgement of the time before it.
void ClockSyncWatchdogs(SCLServerParameters *b, u32 now) {
    std::lock_guard<std::mutex> lock(b->sTimerWake.mutex);
    for (u16 c = 0; c < ConnectionCount(b); ++c) {
        ServerKalvorDataLink &l = Link(b, c);
        if (Settings(b, c).u32ClockSyncWatchdog == 0 || l.u8ClockInvalid.load() == 1) continue;
        if (tgt::tick::Later(now, l.u32ClockSyncDueTick.load(), 0)) l.u8ClockInvalid.store(1);
    }
}

void ReportCycleError(SCLServerParameters *b, i16 code, i16 value) {
    ServerReportError(b, code, value, "%s", "DataLink layer Task Error");
}

// How long the task may sleep from now: until the next pulse or scan falls
// due, at most the longest wait (the watchdogs are added by WaitForWork).
u32 WaitMs(SCLServerParameters *b, u32 now, u32 nextScan) {
    u32 wait = LongestWaitMs();
    const auto until = [&](u32 due) {
        const u32 ms = tgt::tick::Until(now, due);
        if (ms < wait) wait = ms;
    };
    until(nextScan);
    {
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        for (const ServerDeferredCommand &s : b->asActiveDeferred)
            if (s.u8Used == 1) until(s.u32DueTick);
        // An armed command still in the ring moves on the next pass; one
        // not armed yet wakes the task when it is armed or released.
        if (b->u16PendingCount > 0 && b->asPendingDeferred[b->u16PendingHead].u8Armed && wait > 1) wait = 1;
    }
    return wait;
}

// Sleeps up to ms, and no longer than until a clock watchdog falls due,
// unless woken; true when the wake asked for a scan. The watchdogs are read
// under the wake mutex, as a clock synchronisation changes them.
bool WaitForWork(SCLServerParameters *b, u32 now, u32 ms) {
    auto &wake = b->sTimerWake;
    std::unique_lock<std::mutex> lock(wake.mutex);
    for (u16 c = 0; c < ConnectionCount(b); ++c) {
        const ServerKalvorDataLink &l = Link(b, c);
        if (Settings(b, c).u32ClockSyncWatchdog == 0 || l.u8ClockInvalid.load() == 1) continue;
        // The watchdog fires once its due tick is passed, not reached.
        const u32 left = tgt::tick::UntilLater(now, l.u32ClockSyncDueTick.load(), 0);
        if (left < ms) ms = left;
    }
    if (ms > 0)
        wake.changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return wake.bPending || StopRequested(b); });
    wake.bPending = false;
    const bool scan = wake.bScanNow;
    wake.bScanNow = false;
    return scan;
}

void ServerTimerTask(void *argument) {
    auto *b = static_cast<SCLServerParameters *>(argument);
    ServerSetTaskBlock(b);
    const u32 start = Now();
    {
        std::lock_guard<std::mutex> lock(b->sTimerWake.mutex);
        for (u16 c = 0; c < ConnectionCount(b); ++c) {
            const u32 watchdog = Settings(b, c).u32ClockSyncWatchdog;
            if (watchdog != 0) Link(b, c).u32ClockSyncDueTick.store(start + watchdog);
        }
    }
    {
        // Every periodic point falls due at the first scan.
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        if (ServerPointDatabase *db = b->psPointDatabase)
            for (u32 i = 0; i < db->u16PointCount; ++i)
                db->psServerObject[i].u32NextCyclicDue = db->psServerObject[i].u32NextBackgroundDue = start;
    }
    u32 nextScan = start;
    bool scanNow = true;
    while (!StopRequested(b)) {
        MovePending(b);
        if (StopRequested(b)) break;
        RunDue(b, Now(), false);
        if (StopRequested(b)) break;
        const u32 now = Now();
        i16 value = 0;
        i16 code = EC_NONE;
        if (scanNow || tgt::tick::Due(now, nextScan)) code = Scan(b, now, &nextScan, &value);
        ClockSyncWatchdogs(b, now);
        if (code != EC_NONE) ReportCycleError(b, code, value);
        const u32 then = Now();
        scanNow = WaitForWork(b, then, WaitMs(b, then, nextScan));
    }
    EndEveryPulse(b);
    ServerSetTaskBlock(nullptr);
    TimerState(b).store(SERVER_TASK_STOPPED);
}

}  // namespace

void ServerSetTimerWaitBoundForTest(u32 u32Ms) { g_longestWaitMs.store(u32Ms ? u32Ms : kLongestWaitMs); }

void ServerSetClockSyncHookForTest(ServerClockSyncHook hook) { g_clockSyncHook.Set(std::move(hook)); }

void eServerClockSynchronised(SCLServerParameters *b, u16 c) {
    const u32 watchdog = Settings(b, c).u32ClockSyncWatchdog;
    ServerKalvorDataLink &l = Link(b, c);
    auto &wake = b->sTimerWake;
    {
        std::lock_guard<std::mutex> lock(wake.mutex);
        if (watchdog != 0) l.u32ClockSyncDueTick.store(Now() + watchdog);
        if (const ServerClockSyncHook hook = g_clockSyncHook.Get()) hook(c);
        l.u8ClockInvalid.store(0);
        // The task skipped this connection while its clock was invalid and
        // may sleep past the new due tick: it looks again.
        wake.bPending = true;
    }
    wake.changed.notify_all();
}

void eServerTimerTaskWake(SCLServerParameters *b, bool scanNow) {
    auto &wake = b->sTimerWake;
    {
        std::lock_guard<std::mutex> lock(wake.mutex);
        wake.bPending = true;
        wake.bScanNow = wake.bScanNow || scanNow;
    }
    wake.changed.notify_all();
}

i16 eServerTimerTaskStart(SCLServerParameters *b, i16 *value) {
    {
        // A stop ended every pulse; a start that failed part-way may have
        // left a reservation that was never armed.
        std::lock_guard<std::mutex> lock(b->sDatabaseMutex);
        std::memset(b->asActiveDeferred, 0, sizeof b->asActiveDeferred);
        std::memset(b->asPendingDeferred, 0, sizeof b->asPendingDeferred);
        b->u16ActiveIndex = b->u16PendingHead = b->u16PendingTail = b->u16PendingCount = 0;
    }
    return tgt::task::Start(TimerState(b), &b->u32TimerTaskHandle, ServerTimerTask, b, value);
}

i16 eServerTimerTaskStop(SCLServerParameters *b, i16 *value) {
    return tgt::task::Stop(TimerState(b), &b->u32TimerTaskHandle, WakeTimerTask, b, kTaskStopBoundMs, value);
}
