#include "shell/client_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "commands/Unit8.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "shell/client_generation.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "shell/update_rows.h"
#include "ui/application.h"
#include "ui/give_back.h"
#include "ui/gui_thread.h"
#include "ui/memo.h"

namespace tessivar {
namespace {

bool inRange(int slot) { return slot >= 0 && slot < MAX_CLIENTS; }

bool onGuiThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// No call waits: every text may be shown.
constexpr qint64 kNoMark = std::numeric_limits<qint64>::max();
// Texts a posted drain shows of a pane at a time while a batch is being
// applied (see showWaitingTexts), and at most at the end of a batch.
constexpr qint64 kTextsPerBlock = 2000;
// A batch whose texts came to this many characters was a flood: the
// library's threads allocated them, and once the batch is applied or
// dropped and no flood waits behind it, that memory is handed back.
constexpr qsizetype kFloodChars = 1000000;

// Texts waiting for one pane, the newest kept within the pane's limits.
struct PendingLines {
    std::deque<QString> texts;
    qsizetype chars = 0;
    qint64 droppedLines = 0;  // pane lines dropped here since the last take
    qint64 pushed = 0;        // texts ever pushed: the next one's number

    qint64 firstNumber() const { return pushed - static_cast<qint64>(texts.size()); }

    void push(QString text) {
        chars += text.size();
        texts.push_back(std::move(text));
        ++pushed;
        while (texts.size() > static_cast<size_t>(ui::kMemoMaxLines) || (chars > ui::kMemoMaxChars && texts.size() > 1)) {
            chars -= texts.front().size();
            droppedLines += ui::memoLineCount(texts.front());
            texts.pop_front();
        }
    }

    // The texts numbered below `mark`, taken out with the count of those
    // dropped before them (not without a text to show after the count,
    // while there are texts).
    PendingLines takeBefore(qint64 mark) {
        PendingLines taken;
        if (!texts.empty() && firstNumber() >= mark) return taken;
        taken.droppedLines = std::exchange(droppedLines, 0);
        while (!texts.empty() && firstNumber() < mark) {
            chars -= texts.front().size();
            taken.chars += texts.front().size();
            taken.texts.push_back(std::move(texts.front()));
            texts.pop_front();
        }
        taken.pushed = firstNumber();
        return taken;
    }
};

// Something applied after the log texts pushed before it.
struct Action {
    enum class Kind { Update, Connection, Call };
    Action(Kind k, qint64 mark) : kind(k), logMark(mark) {}
    Kind kind;
    qint64 logMark;  // number of log texts pushed before it
    UpdateCopy update{};
    bool connected = false;
    std::function<void()> call;
};

Action updateAction(qint64 mark, const UpdateCopy &u) {
    Action a(Action::Kind::Update, mark);
    a.update = u;
    return a;
}

// What an update waiting in the queue is found by: an update of the same
// point and twin pair replaces it.
struct PointKey {
    char ip[sizeof(PointAddress::ai8IPAddress)];
    u16 port;
    u16 commonAddress;
    u32 ioa;
    u32 twin;
    bool operator==(const PointKey &o) const {
        return port == o.port && commonAddress == o.commonAddress && ioa == o.ioa && twin == o.twin &&
               std::memcmp(ip, o.ip, sizeof ip) == 0;
    }
};
struct PointKeyHash {
    size_t operator()(const PointKey &k) const {
        size_t h = std::hash<std::string_view>{}(std::string_view(k.ip, strnlen(k.ip, sizeof k.ip)));
        h ^= (size_t{k.port} << 48) ^ (size_t{k.commonAddress} << 32) ^ k.ioa ^ (size_t{k.twin} << 24);
        return h * 0x9E3779B97F4A7C15ull;
    }
};

struct Batch {
    u32 generation = 0;
    PendingLines log, traffic, directory;
    std::vector<Action> actions;
    std::vector<qint64> calls;  // the marks of its calls, in order (found without a search)
    size_t callsApplied = 0;    // GUI thread
    std::unordered_map<PointKey, size_t, PointKeyHash> waiting;  // update key -> index in actions
    size_t updates = 0;
    size_t applied = 0;  // actions applied so far (GUI thread)

    // Log texts from this mark on wait for a call that writes its own lines.
    qint64 nextCallMark() const { return callsApplied < calls.size() ? calls[callsApplied] : kNoMark; }

    bool empty() const { return log.texts.empty() && traffic.texts.empty() && directory.texts.empty() && actions.empty() &&
                                log.droppedLines == 0 && traffic.droppedLines == 0 && directory.droppedLines == 0; }
    qsizetype chars() const { return log.chars + traffic.chars + directory.chars; }
};

struct SlotQueue {
    std::mutex mutex;
    Batch pending;
    bool drainPosted = false;
    // GUI thread only: the batch taken and applied in part (a posted drain
    // stops when its time is up), finished before the next is taken.
    Batch current;
    bool hasCurrent = false;
    bool draining = false;
    bool flooded = false;  // a flood's batch was let go since memory was last handed back
};

std::array<SlotQueue, MAX_CLIENTS> &queues() {
    static std::array<SlotQueue, MAX_CLIENTS> all;
    return all;
}

// Slots whose producers asked for a drain (bit q: slot q). The slot
// travels here rather than inside the posted call: what a posted call holds
// crosses threads inside Qt, where the thread checker cannot see the
// hand-over, and would be reported as a race.
std::atomic<quint64> gDrainsAsked{0};
static_assert(MAX_CLIENTS <= 64);
// One posted drain at a time serves every slot asked, so the time one turn
// of the event loop gives to drains stays within kDrainSlice however many
// clients ask.
std::atomic<bool> gDrainCallPosted{false};

using DrainClock = std::chrono::steady_clock;

bool drainSlot(int slot, const DrainClock::time_point *deadline);
void drainAsked();

void postDrainCall() {
    if (gDrainCallPosted.exchange(true)) return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { drainAsked(); }, Qt::QueuedConnection);
}

void postDrain(int slot) {
    gDrainsAsked.fetch_or(quint64{1} << slot);
    postDrainCall();
}

void drainAsked() {
    // Cleared before the slots are read: an ask after this posts again.
    gDrainCallPosted.store(false);
    quint64 asked = gDrainsAsked.exchange(0);
    const DrainClock::time_point deadline = DrainClock::now() + ClientDrainSlice();
    // Slots take turns at being first, so one busy client cannot keep the
    // others waiting.
    static int first = 0;
    bool progressed = false;
    for (int i = 0; i < MAX_CLIENTS && asked != 0; ++i) {
        const int slot = (first + i) % MAX_CLIENTS;
        const quint64 bit = quint64{1} << slot;
        if (!(asked & bit)) continue;
        // Time up before this slot's turn: it comes first next time; time
        // up within it: the next one does.
        const bool timeUp = progressed && DrainClock::now() >= deadline;
        if (timeUp || !drainSlot(slot, &deadline)) {
            first = timeUp ? slot : (slot + 1) % MAX_CLIENTS;
            gDrainsAsked.fetch_or(asked);
            postDrainCall();
            return;
        }
        asked &= ~bit;
        progressed = true;
    }
    first = (first + 1) % MAX_CLIENTS;
}

void pushUpdate(Batch &b, const UpdateCopy &update) {
    const u32 twin = TwinOf(update.address.u32TypeId);
    if (twin == 0) {
        // Outside the twin rule each update is searched on its own: each
        // writes its lines for the rows it meets.
        if (b.updates >= static_cast<size_t>(kMaxPendingUpdates)) return;
        b.actions.push_back(updateAction(b.log.pushed, update));
        ++b.updates;
        return;
    }
    PointKey key{};
    std::memcpy(key.ip, update.address.ai8IPAddress, sizeof key.ip);
    key.ip[sizeof key.ip - 1] = '\0';
    key.port = update.address.u16PortNumber;
    key.commonAddress = update.address.u16CommonAddress;
    key.ioa = update.address.u32IOA;
    key.twin = twin;
    auto found = b.waiting.find(key);
    if (found != b.waiting.end()) {
        // The waiting update takes the latest value; it keeps its type, which
        // names the row it may append.
        UpdateCopy &waiting = b.actions[found->second].update;
        const u32 firstType = waiting.address.u32TypeId;
        waiting = update;
        waiting.address.u32TypeId = firstType;
        return;
    }
    if (b.updates >= static_cast<size_t>(kMaxPendingUpdates)) return;
    b.waiting.emplace(key, b.actions.size());
    b.actions.push_back(updateAction(b.log.pushed, update));
    ++b.updates;
}

// --------------------------------------------------------------- applying

// Appends the taken texts of one pane in blocks, each text followed by one
// scroll request (none for the directory pane).
class PaneWriter {
public:
    PaneWriter(ui::Memo *pane, PendingLines &lines, bool scrolls) : pane_(pane), lines_(lines), scrolls_(scrolls) {}

    // Writes the texts numbered below `mark`; how many.
    qsizetype writeUpTo(qint64 mark) {
        QStringList block;
        while (!lines_.texts.empty() && lines_.firstNumber() < mark) {
            block.append(std::move(lines_.texts.front()));
            lines_.texts.pop_front();
        }
        const qsizetype written = block.size();
        write(std::move(block));
        return written;
    }
    void writeAll() { writeUpTo(lines_.pushed); }
    // Texts made while applying, after those written so far.
    void write(QStringList block) {
        if (!pane_) return;
        if (lines_.droppedLines > 0) {
            pane_->noteDroppedLines(lines_.droppedLines);
            lines_.droppedLines = 0;
        }
        if (block.isEmpty()) return;
        const int scroll = static_cast<int>(block.size());
        pane_->addLines(std::move(block));
        if (scrolls_) pane_->scrollLinesDown(scroll);
    }

private:
    QPointer<ui::Memo> pane_;
    PendingLines &lines_;
    bool scrolls_;
};

template <class Form>
ui::Memo *paneOf(const QPointer<Form> &form) {
    return form ? form->Memo1 : nullptr;
}

void showConnection(int slot, bool connected) {
    state().clientConnected[slot] = connected ? 1 : 0;
    TForm5 *dataObjects = state().clientForm5[slot];
    if (!dataObjects) return;
    dataObjects->AdvGlowButton1->setFontColor(connected ? QColor(0x00, 0x80, 0x00) : QColor(0xC0, 0xC0, 0xC0));
    dataObjects->AdvGlowButton1->setCaption(
        QString::fromLatin1(connected ? txt::kStatusButtonConnected : txt::kStatusButtonDisconnected));
}

void showUpdate(int slot, UpdateCopy &u, PaneWriter &log, qint64 mark) {
    QStringList lines;
    const UpdateRow row = UpdateRowFor(slot, u.address, u.info, lines);
    if (!lines.isEmpty()) {
        log.writeUpTo(mark);
        log.write(lines);
    }
    if (row.row == 0) return;
    PointValue value = u.value;
    value.pvValue = u.bytes.bytes;
    value.u32DataSize = u.bytes.size;
    dataObjectDisplay()(slot, row.row, row.rowType, &u.info, &value, &u.address);
}

enum class Applied { All, Paused, Gone };

// The panes of a slot's windows. The listing's window is made when a
// listing comes before it was ever opened.
struct Panes {
    ui::Memo *log, *traffic, *directory;
};
Panes panesOf(int slot, bool listing) {
    ProgramState &st = state();
    TForm8 *stationCommands = listing ? StationCommandWindow(slot) : st.clientForm8[slot].data();
    return {paneOf(st.clientForm7[slot]), paneOf(st.clientForm6[slot]), stationCommands ? stationCommands->Memo1 : nullptr};
}
bool hasListing(const PendingLines &directory) { return !directory.texts.empty() || directory.droppedLines > 0; }

// Applies the batch from its first action not yet applied, then shows its
// texts. With a deadline, stops when it has passed, after one action at
// least, and leaves more texts than a block to the caller, which shows
// them over the next turns.
Applied apply(int slot, Batch &b, const DrainClock::time_point *deadline) {
    const Panes panes = panesOf(slot, hasListing(b.directory));
    PaneWriter log(panes.log, b.log, true);
    PaneWriter traffic(panes.traffic, b.traffic, true);
    PaneWriter directory(panes.directory, b.directory, false);
    const size_t from = b.applied;
    while (b.applied < b.actions.size()) {
        if (deadline && b.applied > from && DrainClock::now() >= *deadline) return Applied::Paused;
        Action &a = b.actions[b.applied++];
        switch (a.kind) {
        case Action::Kind::Update: showUpdate(slot, a.update, log, a.logMark); break;
        case Action::Kind::Connection: showConnection(slot, a.connected); break;
        case Action::Kind::Call:
            // A call may write lines of its own: everything before it first.
            ++b.callsApplied;
            log.writeUpTo(a.logMark);
            traffic.writeAll();
            directory.writeAll();
            ui::guard(a.call);
            break;
        }
        if (!IsCurrentClient(slot, b.generation)) return Applied::Gone;  // a call deleted the client
    }
    if (deadline && std::max({b.log.texts.size(), b.traffic.texts.size(), b.directory.texts.size()}) >
                        static_cast<size_t>(kTextsPerBlock))
        return Applied::Paused;
    log.writeAll();
    traffic.writeAll();
    directory.writeAll();
    return Applied::All;
}

// One block of the texts waiting for each pane, in order: the batch's own
// first (the log's up to its next call), then those pushed since it was
// taken. False when no pane had a whole block waiting.
bool showTextBlock(int slot, SlotQueue &q) {
    Batch &b = q.current;
    const qint64 callMark = b.nextCallMark();
    const Panes panes = panesOf(slot, hasListing(b.directory));
    PaneWriter log(panes.log, b.log, true), traffic(panes.traffic, b.traffic, true),
        directory(panes.directory, b.directory, false);
    const qsizetype logLeft = kTextsPerBlock - log.writeUpTo(std::min(callMark, b.log.firstNumber() + kTextsPerBlock));
    const qsizetype trafficLeft = kTextsPerBlock - traffic.writeUpTo(b.traffic.firstNumber() + kTextsPerBlock);
    const qsizetype directoryLeft = kTextsPerBlock - directory.writeUpTo(b.directory.firstNumber() + kTextsPerBlock);
    // A pane whose texts of the batch are all shown goes on with those
    // pushed since.
    PendingLines waitingLog, waitingTraffic, waitingDirectory;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        Batch &p = q.pending;
        const qint64 pendingCall = p.calls.empty() ? kNoMark : p.calls.front();
        if (callMark == kNoMark && b.log.texts.empty() && logLeft > 0)
            waitingLog = p.log.takeBefore(std::min(pendingCall, p.log.firstNumber() + logLeft));
        if (b.traffic.texts.empty() && trafficLeft > 0)
            waitingTraffic = p.traffic.takeBefore(p.traffic.firstNumber() + trafficLeft);
        if (b.directory.texts.empty() && directoryLeft > 0)
            waitingDirectory = p.directory.takeBefore(p.directory.firstNumber() + directoryLeft);
    }
    const Panes now = panesOf(slot, hasListing(waitingDirectory));
    const qsizetype shown[] = {kTextsPerBlock - logLeft + static_cast<qsizetype>(waitingLog.texts.size()),
                               kTextsPerBlock - trafficLeft + static_cast<qsizetype>(waitingTraffic.texts.size()),
                               kTextsPerBlock - directoryLeft + static_cast<qsizetype>(waitingDirectory.texts.size())};
    PaneWriter(now.log, waitingLog, true).writeAll();
    PaneWriter(now.traffic, waitingTraffic, true).writeAll();
    PaneWriter(now.directory, waitingDirectory, false).writeAll();
    return std::any_of(std::begin(shown), std::end(shown), [](qsizetype n) { return n == kTextsPerBlock; });
}

// A batch paused: the panes show the texts waiting for them, a block at a
// time, for what is left of the turn (one block at least). So under a
// burst the panes go on showing their newest lines while the displays
// catch up (an update's display still follows its own lines), and a turn's
// work stays within its slice and a block; what waits beyond the waiting
// limits is dropped and counted where it waits.
void showWaitingTexts(int slot, SlotQueue &q, DrainClock::time_point deadline) {
    while (showTextBlock(slot, q) && DrainClock::now() < deadline) {
    }
}

// Applies the slot's batch in hand, then what waits (taken once). False
// when the deadline stopped it with work left.
bool drainSlot(int slot, const DrainClock::time_point *deadline) {
    SlotQueue &q = queues()[static_cast<size_t>(slot)];
    if (q.draining) {
        // Reached from within this slot's drain (a call, or a box's own event
        // loop): the outer drain goes on in order and asks for another.
        std::lock_guard<std::mutex> lock(q.mutex);
        q.drainPosted = false;
        return true;
    }
    struct Draining {
        bool &flag;
        explicit Draining(bool &f) : flag(f) { flag = true; }
        ~Draining() { flag = false; }
    } draining(q.draining);
    for (bool taken = false;;) {
        if (!q.hasCurrent) {
            if (taken) break;
            std::lock_guard<std::mutex> lock(q.mutex);
            q.drainPosted = false;
            if (q.pending.empty()) return true;
            std::swap(q.current, q.pending);
            q.flooded = q.flooded || q.current.chars() >= kFloodChars;
            q.pending = Batch{};
            q.pending.generation = q.current.generation;
            // Texts keep counting on, so marks stay comparable.
            q.pending.log.pushed = q.current.log.pushed;
            q.pending.traffic.pushed = q.current.traffic.pushed;
            q.pending.directory.pushed = q.current.directory.pushed;
            q.hasCurrent = true;
            taken = true;
        }
        const Applied result =
            IsCurrentClient(slot, q.current.generation) ? apply(slot, q.current, deadline) : Applied::Gone;
        if (result == Applied::Paused) {
            showWaitingTexts(slot, q, *deadline);
            return false;
        }
        q.current = Batch{};
        q.hasCurrent = false;
        if (result == Applied::Gone) return true;
    }
    bool post = false;
    bool floodOver = false;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.pending.empty() && !q.drainPosted) {
            q.drainPosted = true;
            post = true;
        }
        floodOver = q.flooded && q.pending.chars() < kFloodChars;
    }
    if (floodOver) {
        q.flooded = false;
        ui::GiveBackFreedMemory();
    }
    if (post) postDrain(slot);
    return true;
}

}  // namespace

void HandOverToClient(int slot, ClientHandOver &&h) {
    if (!inRange(slot)) return;
    const u32 generation = ClientGeneration(slot);
    SlotQueue &q = queues()[static_cast<size_t>(slot)];
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        Batch &b = q.pending;
        if (generation == 0 || generation != b.generation) return;
        for (QString &text : h.log) b.log.push(std::move(text));
        for (QString &text : h.traffic) b.traffic.push(std::move(text));
        for (QString &text : h.directory) b.directory.push(std::move(text));
        if (h.update) pushUpdate(b, *h.update);
        if (h.connected) {
            Action a(Action::Kind::Connection, b.log.pushed);
            a.connected = *h.connected;
            b.actions.push_back(std::move(a));
        }
        post = !q.drainPosted;
        q.drainPosted = true;
    }
    // On the GUI thread (a report from inside a life-cycle call) the
    // change is applied now, after everything queued before it.
    if (onGuiThread()) DrainClientEvents(slot);
    else if (post) postDrain(slot);
}

void QueueClientCall(int slot, u32 generation, std::function<void()> apply) {
    if (!inRange(slot) || !apply) return;
    SlotQueue &q = queues()[static_cast<size_t>(slot)];
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        Batch &b = q.pending;
        if (generation == 0 || generation != b.generation) return;
        Action a(Action::Kind::Call, b.log.pushed);
        a.call = std::move(apply);
        b.actions.push_back(std::move(a));
        b.calls.push_back(b.log.pushed);
        post = !q.drainPosted;
        q.drainPosted = true;
    }
    if (post) postDrain(slot);
}

std::chrono::microseconds &ClientDrainSlice() {
    static std::chrono::microseconds slice{4000};
    return slice;
}

void DrainClientEvents(int slot) {
    UI_GUI_THREAD();
    if (!inRange(slot)) return;
    drainSlot(slot, nullptr);
}

bool ClientEventsWaiting() {
    for (SlotQueue &q : queues()) {
        if (q.hasCurrent) return true;
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.pending.empty()) return true;
    }
    return false;
}

void ResetClientQueue(int slot, u32 generation) {
    if (!inRange(slot)) return;
    SlotQueue &q = queues()[static_cast<size_t>(slot)];
    {
        Batch dropped;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            std::swap(dropped, q.pending);
            q.pending.generation = generation;
        }
        q.flooded = q.flooded || dropped.chars() >= kFloodChars;
        // A batch being applied right now ends by itself: its generation is
        // no longer current.
        if (!q.draining && q.hasCurrent) {
            q.flooded = q.flooded || q.current.chars() >= kFloodChars;
            q.current = Batch{};
            q.hasCurrent = false;
        }
    }
    if (q.flooded && !q.draining) {
        q.flooded = false;
        ui::GiveBackFreedMemory();
    }
}

}  // namespace tessivar
