// The sending side of the automatic requests: the scheduler that the link
// task runs in LINK_DATA_TRANSFER and the three encoders it uses. Runs on the
// connection's link task; frames leave through eClientSendApduThen, which
// holds the connection's send mutex for the frame's numbering, sending and
// accounting, and for noting the request as owed its answer.
#include <cstdio>

#include "client/link/apci_handlers.h"
#include "protocol/asdu_header.h"
#include "protocol/asdu_time.h"
#include "protocol/encode_command.h"
#include "client/link/link_access.h"
#include "client/periodic/periodic.h"
#include "client/periodic/periodic_flags.h"

using namespace clink;

namespace {

// One address when the connection has exactly one, else the global address.
u16 AutoCommonAddress(SCLClientParameters *b, u16 c) {
    const ClientServerRecord &server = Server(b, c);
    return server.u8CACount == 1 ? server.au16CA[0] : 65535;
}

kalvor::ClientCotSettings Cot(SCLClientParameters *b, u16 c) {
    const ClientServerSettings &s = Settings(b, c);
    return kalvor::ClientCotSettings{s.u32COTSize, s.u8OriginatorAddress};
}

struct AutoRequest {
    ClientCommandResponse *psResponse;
    kalvor::ClientConfirmation sKey;
    u32 u32TimeoutMs;
};

// Nobody waits for an automatic request, but it is owed its answer as much
// as the application's requests are: an answer of its kind goes to it
// first, in the order the requests were sent.
void NoteAuto(void *context) {
    const auto *r = static_cast<const AutoRequest *>(context);
    ClientCommandResponseNote(r->psResponse, r->sKey, ClientNow(), r->u32TimeoutMs);
}

// Puts the APCI in front of an ASDU built at frame + 6 and sends the I-frame
// (eClientSendApduThen writes N(S) and N(R)).
i16 SendAuto(SCLClientParameters *b, u16 c, u8 *frame, std::size_t asduLength, i16 *value) {
    if (asduLength == 0) {
        *value = APP_ERRORVALUE_INVALID_FRAMEFORMAT;
        return APP_ERROR_FRAME_ENCODE_FAILED;
    }
    const u16 length = apci::FrameI(frame, asduLength);
    const ClientServerSettings &s = Settings(b, c);
    AutoRequest request{};
    const bool noted = b->psCommandResponseList && c < b->psCommandResponseList->u16Count &&
                       ClientCommandRequestKey(frame + kalvor::kApciSize, static_cast<u16>(asduLength), s.u32COTSize,
                                               &request.sKey);
    if (noted) {
        request.psResponse = &b->psCommandResponseList->psCommandResponse[c];
        request.u32TimeoutMs = s.u32CommandTimeout;
    }
    const i16 code = eClientSendApduThen(b, c, length, frame, noted ? NoteAuto : nullptr, &request, value);
    if (code == 0) Link(b, c).u8IdleMark.store(0);
    return code;
}

// A send that found data transfer off or no credit left (a command took the
// last credit after the scheduler looked): nothing left, nothing broke.
bool NotReady(i16 code, i16 value) { return code == EC_SOCKET_SEND && value == EV_SOCKET_NOT_READY; }

}  // namespace

i16 eClientEncodeClockSyncAuto(SCLClientParameters *b, u16 c, i16 *value) {
    SETTime now{};
    i16 ignored = 0;
    TgtGetTime(b->psClientConfig->u8TimeBase != 0 ? TGT_TIME_UTC : TGT_TIME_LOCAL, &now, &ignored);
    // A clock outside what the time tag carries (a year before 2000 or after
    // 2099) would set the outstation to another time: nothing is sent.
    if (!kalvor::AsduCp56Carries(now)) {
        std::printf("\n Clock Synchronisation Not Sent: Year %u", static_cast<unsigned>(now.u16Year));
        std::fflush(stdout);
        return 0;
    }
    u8 frame[apci::kMaxApdu] = {};
    const std::size_t asdu = kalvor::ClientEncodeClockSync(now, AutoCommonAddress(b, c), Cot(b, c),
                                                           frame + kalvor::kApciSize, kalvor::kMaxAsduSize);
    return SendAuto(b, c, frame, asdu, value);
}

i16 eClientEncodeInterrogationAuto(SCLClientParameters *b, u16 c, u8 qualifier, i16 *value) {
    const i16 t2 = eClientT2Check(b, c, value);
    if (t2 != 0) return t2;
    u8 frame[apci::kMaxApdu] = {};
    const std::size_t asdu = kalvor::ClientEncodeInterrogation(qualifier, AutoCommonAddress(b, c), Cot(b, c),
                                                               frame + kalvor::kApciSize, kalvor::kMaxAsduSize);
    return SendAuto(b, c, frame, asdu, value);
}

i16 eClientEncodeCounterInterrogationAuto(SCLClientParameters *b, u16 c, u8 request, i16 *value) {
    u8 frame[apci::kMaxApdu] = {};
    const std::size_t asdu = kalvor::ClientEncodeCounterInterrogation(
        0, request, AutoCommonAddress(b, c), Cot(b, c), frame + kalvor::kApciSize, kalvor::kMaxAsduSize);
    return SendAuto(b, c, frame, asdu, value);
}

i16 eClientScheduleRequests(SCLClientParameters *b, u16 c, i16 *value) {
    KalvorDataLink &l = Link(b, c);
    if (l.u8CommandPending.load() == 1 || l.u8DataTransferStarted.load() == 0 || l.i16SendCredit.load() < 1)
        return 0;
    for (const u32 index : kClientRequestOrder) {
        std::atomic<u8> &flag = ClientRequestFlag(l, index);
        // Taken down before the send, so that the database task raising it
        // again meanwhile asks for one more request instead of being lost.
        // Looked at first: the scheduler runs after every received frame.
        if (flag.load(std::memory_order_relaxed) == 0 || flag.exchange(0) == 0) continue;
        const ClientPeriodicRow &row = kClientPeriodicRows[index];
        i16 code = 0;
        switch (row.eRequest) {
        case ClientAutoRequest::kClockSync:
            code = eClientEncodeClockSyncAuto(b, c, value);
            break;
        case ClientAutoRequest::kInterrogation:
            code = eClientEncodeInterrogationAuto(b, c, row.u8Qualifier, value);
            break;
        case ClientAutoRequest::kCounterInterrogation:
            code = eClientEncodeCounterInterrogationAuto(b, c, row.u8Qualifier, value);
            break;
        }
        if (code != 0) {
            flag.store(1);
            if (NotReady(code, *value)) {
                *value = 0;
                return 0;
            }
        }
        return code;  // at most one request per pass
    }
    return 0;
}
