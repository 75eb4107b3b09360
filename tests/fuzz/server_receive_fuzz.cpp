// Fuzz target of the server's receive path: TCP octets are cut into APDUs,
// each goes through the link's frame handling (I frames get the sequence
// numbers the link expects, so the fuzzer reaches the ASDU), the
// control-direction decoder and its handlers with the application's
// callbacks, and the transmit cycle then turns every queued answer into
// frames on a socket pair whose other end is drained and checked.
//
// The first input octet picks the server (two-octet cause and file
// transfer on, or one-octet cause and off) and whether the callbacks
// accept; the rest is the byte stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kalvor/kalvor_records.h"
#include "protocol/apci.h"
#include "server/config/server_block.h"
#include "server/data/answer_queue.h"
#include "server/data/event_ring.h"
#include "server/link/apci_frames.h"
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/server_engine.h"

namespace {

volatile u32 gSink;
bool gAccept = true;

i16 OnRead(u16, PointAddress *a, PointValue *v, u8 *originator, i16 *) {
    gSink = a->u32IOA + v->u32DataSize + *originator;
    if (v->pvValue && v->u32DataSize <= 4) static_cast<u8 *>(v->pvValue)[0] ^= 1;
    return gAccept ? 0 : 1;
}
i16 OnClock(u16, PointAddress *a, PointValue *v, WriteParams *p, i16 *) {
    gSink = a->u16CommonAddress + v->sTime.u16Year + p->u32Qualifier;
    return gAccept ? 0 : 1;
}
i16 OnCounter(u16, u32 freeze, PointAddress *a, PointValue *, WriteParams *p, i16 *) {
    gSink = freeze + a->u16CommonAddress + p->u32Qualifier;
    return gAccept ? 0 : 1;
}

i16 OnCommand(u16, PointAddress *a, PointValue *v, CommandParams *p, i16 *) {
    u32 raw = 0;
    if (v->pvValue && v->u32DataSize <= 4) std::memcpy(&raw, v->pvValue, v->u32DataSize);
    gSink = a->u32IOA + raw + p->u32Qualifier + p->u32PulseDuration;
    return gAccept ? 0 : 1;
}

i16 OnCancel(u16, u32 operation, PointAddress *a, PointValue *v, CommandParams *p, i16 *e) {
    return static_cast<i16>(OnCommand(0, a, v, p, e) + (operation > 2 ? 1 : 0));
}

i16 OnParameter(u16, PointAddress *a, PointValue *v, ParameterActParams *p, i16 *) {
    u32 raw = 0;
    if (v->pvValue && v->u32DataSize <= 4) std::memcpy(&raw, v->pvValue, v->u32DataSize);
    gSink = a->u32IOA + raw + p->u8Qualifier;
    return gAccept ? 0 : 1;
}

ObjectConfig Entry(u32 type, u32 ioa, u16 range, u16 ca, u32 group) {
    ObjectConfig e{};
    e.u32TypeId = type;
    e.u32IOA = ioa;
    e.u16Range = range;
    e.u16CommonAddress = ca;
    e.u32InterrogationGroup = group;
    if (type >= 45 && type <= 64) e.u32ControlModel = DIRECT_OPERATE;
    if (type >= 110 && type <= 112) e.u32KPA = PARAMETER_THRESHOLDVALUE;
    return e;
}

struct Server {
    KalvorObject object{};
    std::vector<ServerConnectionSettings> connections;
    std::vector<ObjectConfig> points;
    int peer = -1;  // our end of the socket pair

    Server(u32 cotSize, u8 fileTransfer) {
        ServerConnectionSettings s{};
        s.u16KValue = 12;
        s.u16WValue = 8;
        s.u8T0 = 30;
        s.u8T1 = 15;
        s.u8T2 = 10;
        s.u16T3 = 20;
        s.u16EventBufferSize = 100;
        s.u16PortNumber = 2404;
        std::snprintf(s.ai8ServerIPAddress, sizeof s.ai8ServerIPAddress, "127.0.0.1");
        std::snprintf(s.ai8ClientIPAddress, sizeof s.ai8ClientIPAddress, "0.0.0.0");
        connections.push_back(s);
        points = {Entry(1, 100, 8, 1, INROGEN),  Entry(3, 110, 4, 2, INRO1),    Entry(11, 120, 4, 1, INROGEN),
                  Entry(13, 130, 2, 2, INRO2),   Entry(15, 140, 4, 1, REQCOGEN), Entry(37, 150, 2, 2, REQCO1),
                  Entry(30, 160, 2, 1, INROGEN), Entry(36, 170, 2, 1, INRO16),   Entry(38, 180, 1, 1, NOTUSED),
                  Entry(45, 200, 2, 1, 0),       Entry(50, 210, 1, 2, 0),        Entry(111, 220, 1, 1, INROGEN)};
        StackConfig config{};
        ServerConfig &c = config.sServerConfig;
        c.u8CommonAddressCount = 2;
        c.au16CommonAddress[0] = 1;
        c.au16CommonAddress[1] = 2;
        c.u16ShortPulseTime = 100;
        c.u16LongPulseTime = 1000;
        c.u32COTSize = cotSize;
        c.u8MeasuredValueEvents = 1;
        c.u8MeasuredValueInInterrogation = 1;
        c.u8FileTransferEnable = fileTransfer;
        c.u16MaxFilesInDirectory = 25;
        std::snprintf(c.ai8FileDirectory, sizeof c.ai8FileDirectory, "/nonexistent-fuzz-directory");
        c.u16NoofConnection = 1;
        c.psServerConnectionSettings = connections.data();
        c.u16NoofObject = static_cast<u16>(points.size());
        c.psObjectConfig = points.data();
        object.u32State = OBJECT_STATE_CREATED;
        object.sStackCreateParams.u32AppFlag = APP_SERVER;
        object.sStackCreateParams.pfnReadCallback = OnRead;
        object.sStackCreateParams.pfnClockSyncCallback = OnClock;
        object.sStackCreateParams.pfnCounterInterrogationCallback = OnCounter;
        object.sStackCreateParams.pfnSelectCallback = OnCommand;
        object.sStackCreateParams.pfnOperateCallback = OnCommand;
        object.sStackCreateParams.pfnCancelCallback = OnCancel;
        object.sStackCreateParams.pfnActTermCallback = OnCommand;
        object.sStackCreateParams.pfnParameterActCallback = OnParameter;
        i16 value = 0;
        i16 code = eServerCreate(&object, &value);
        if (code == 0) code = eServerCheckConfiguration(&config, &value);
        if (code == 0) code = eServerLoadConfiguration(Block(), &config, &value);
        if (code == 0) code = eServerPhyInit(Block(), &value);
        if (code == 0) code = eServerDataLinkAllocate(Block(), &value);
        if (code != 0) {
            std::fprintf(stderr, "server not loaded: %d %d\n", code, value);
            std::abort();
        }
        ServerSetOnLinkTask(&slink::Link(Block(), 0));
    }

    SCLServerParameters *Block() { return object.psSCLServerParameters; }

    // A connected socket in data transfer, as after STARTDT.
    void Connect() {
        SCLServerParameters *b = Block();
        ConnectionSocket &socket = slink::Socket(b, 0);
        if (socket.u32SocketState.load() != SOCKET_CONNECTED) {
            if (peer >= 0) close(peer);
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
            socket.iSocket.store(fds[0]);
            socket.u32SocketState.store(SOCKET_CONNECTED);
            peer = fds[1];
        }
        ServerKalvorDataLink &l = slink::Link(b, 0);
        l.u32LinkState.store(SERVER_LINK_RECEIVE);
        l.u8DataTransferStarted.store(1);
        // Everything sent so far is acknowledged.
        l.u16AckSequenceNo = l.u16SendSequenceNo;
        l.i16SendCredit = slink::K(b, 0);
    }

    // Reads what the server wrote: whole APDUs, each well formed.
    void Drain() {
        static apci::ApduReceiver receiver(4096);
        for (;;) {
            const ssize_t n = read(peer, receiver.WritePtr(), receiver.WriteSpace());
            if (n <= 0) break;
            receiver.Commit(static_cast<std::size_t>(n));
            u8 apdu[apci::kMaxApdu];
            u16 length = 0;
            apci::ApduReceiver::Result r;
            while ((r = receiver.Next(apdu, &length)) == apci::ApduReceiver::Result::kApdu) gSink = length + apdu[2];
            if (r == apci::ApduReceiver::Result::kBadLength) std::abort();  // the server wrote a bad frame
        }
    }
};

Server &TwoOctetServer() {
    static Server server(COT_TWO_BYTE, 1);
    return server;
}
Server &OneOctetServer() {
    static Server server(COT_ONE_BYTE, 0);
    return server;
}

// Answers still queued, or requests waiting for their room.
bool Pending(SCLServerParameters *b) {
    return ServerEventCount(b, 0, SERVER_RING_RESPONSES) + ServerEventCount(b, 0, SERVER_RING_DATA) != 0 ||
           ServerAnswersOwed(b, 0, SERVER_OWED_ANY) || !slink::Link(b, 0).sDeferred.Empty();
}

}  // namespace

// A general reset writes its markers into the working directory: the run
// gets a directory of its own.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/server_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const u8 mode = data[0];
    Server &server = (mode & 1) ? OneOctetServer() : TwoOctetServer();
    gAccept = (mode & 2) == 0;
    SCLServerParameters *b = server.Block();
    ServerKalvorDataLink &l = slink::Link(b, 0);
    FrameArea &f = slink::Frames(b, 0);

    apci::ApduReceiver receiver(4096);
    std::size_t at = 1;
    while (at < size) {
        const std::size_t n = std::min(receiver.WriteSpace(), size - at);
        if (n == 0) break;
        std::memcpy(receiver.WritePtr(), data + at, n);
        receiver.Commit(n);
        at += n;
        for (;;) {
            u16 length = 0;
            const auto result = receiver.Next(f.au8ReceiveFrame, &length);
            if (result == apci::ApduReceiver::Result::kBadLength) {
                receiver.Clear();
                break;
            }
            if (result != apci::ApduReceiver::Result::kApdu) break;
            server.Connect();
            if (apci::FormatOf(f.au8ReceiveFrame[2]) == apci::kFormatI && length >= apci::kControlApduSize)
                apci::StampI(f.au8ReceiveFrame, l.u16ReceiveSequenceNo, l.u16SendSequenceNo);
            f.u16ReceivedLength = length;
            i16 value = 0;
            const i16 code = eServerReceiveFrame(b, 0, &value);
            std::memset(f.au8ReceiveFrame, 0, sizeof f.au8ReceiveFrame);
            f.u16ReceivedLength = 0;
            if (code != EC_NONE) {
                // The link task would close the connection here.
                eServerEventReset(b, 0, &value);
                continue;
            }
            // What the frame's handling wrote at once (link confirmations)
            // is read now, so that the socket pair, kept from one input to
            // the next, never fills and blocks the server's send.
            server.Drain();
            server.Connect();
            for (int cycle = 0; cycle < 64 && Pending(b); ++cycle) {
                if (!l.sDeferred.Empty() && ServerTakeDeferred(b, 0, &value) != EC_NONE) {
                    eServerEventReset(b, 0, &value);
                    break;
                }
                eServerSendQueuedEvents(b, 0, &value);
                server.Drain();
                server.Connect();
            }
        }
    }
    i16 value = 0;
    eServerEventReset(b, 0, &value);
    eServerEventAcknowledge(b, 0, l.u16SendSequenceNo, l.u16SendSequenceNo, &value);
    return 0;
}
