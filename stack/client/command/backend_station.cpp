// Station-command and connection back-ends, and the lookups every request
// back-end shares.
//
// Threads: the API caller's thread, while the connection's link task works
// on the same link record. The connection mode and the link-up flag are
// single words read and written atomically; the request flags are atomics;
// anything sent goes through the connection's send mutex (in the senders).
#include <cstring>
#include <mutex>

#include "client/link/apci_handlers.h"
#include "client/command/backend.h"
#include "client/config/engine_block.h"
#include "client/link/link_access.h"
#include "client/link/transport.h"
#include "protocol/asdu_time.h"

namespace {

i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

bool BroadcastType(u32 typeId) {
    return typeId == C_IC_NA_1 || typeId == C_CI_NA_1 || typeId == C_CS_NA_1 || typeId == C_RP_NA_1;
}


std::atomic_ref<u32> ModeOf(SCLClientParameters *b, u16 c) {
    return std::atomic_ref<u32>(clink::Settings(b, c).u32ConnectionMode);
}

bool LinkRecordsExist(const SCLClientParameters *b, u16 c) {
    return b->psClientDataLink && b->psClientDataLink->psKalvorDataLink && c < b->psClientDataLink->u16LinkCount &&
           b->sClEthernet.psConnectionSocket && c < b->sClEthernet.u16SocketCount;
}

// A failed STARTDT or STOPDT act: the link task closes the connection and
// dials again.
void RequestReconnect(SCLClientParameters *b, u16 c) {
    KalvorDataLink &l = clink::Link(b, c);
    l.u32LinkState.store(LINK_RECONNECT);
    l.u8ResetRequested.store(1);
    eClientLinkWake(b, c);
}

}  // namespace

bool ClientCheckRequestAddress(const PointAddress *pa) {
    if (pa->u16CommonAddress == 0) return false;
    return pa->u16CommonAddress != 65535 || BroadcastType(pa->u32TypeId);
}

bool ClientCheckCommonAddress(const SCLClientParameters *b, const PointAddress *pa) {
    if (pa->u16CommonAddress == 65535 && BroadcastType(pa->u32TypeId)) return true;
    const ClientConfig *config = b->psClientConfig;
    if (config->u8AutoGenerate == 1) return true;
    const ClientServerList *servers = b->psClientServerList;
    for (u16 i = 0; i < servers->u16ServerCount; ++i) {
        const ClientServerRecord &s = servers->psClientServer[i];
        const u8 count = s.u8CACount <= 5 ? s.u8CACount : 5;
        for (u8 k = 0; k < count; ++k)
            if (s.au16CA[k] == pa->u16CommonAddress) return true;
    }
    return false;
}

i16 eCheckTimeStruct(SETTime t, i16 *pi16ErrorValue) {
    const bool valid = t.u8Day >= 1 && t.u8Day <= 31 && t.u8Month >= 1 && t.u8Month <= 12 && t.u16Year >= 1900 &&
                       t.u16Year <= 2100 && t.u8Hour <= 23 && t.u8Minute <= 59 && t.u8Seconds <= 59;
    if (valid) return 0;
    return Fail(APP_ERROR_TIMESTRUCT_INVALID, APP_ERRORVALUE_INVALID_DATETIME_STRUCT, pi16ErrorValue);
}

i16 eClientWrite(SCLClientParameters *b, u32 u32Freeze, const PointAddress *pa, const PointValue *pv,
                 const WriteParams *wp, i16 *value) {
    constexpr i16 kCode = APP_ERROR_WRITE_FAILED;
    if (!ClientCheckCommonAddress(b, pa) || !ClientCheckRequestAddress(pa))
        return Fail(kCode, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(kCode, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const u16 c = static_cast<u16>(found);
    if (clink::ConnectionUp(b, c).load() == 0) return Fail(kCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
    if (ModeOf(b, c).load() == TEST_MODE) return Fail(kCode, APP_ERRORVALUE_INVALID_CONNECTION_MODE, value);
    i16 timeValue = 0;
    if (eCheckTimeStruct(pv->sTime, &timeValue) != 0) return Fail(kCode, timeValue, value);

    switch (pa->u32TypeId) {
    case C_IC_NA_1:
        if (wp->u32Qualifier < INROGEN || wp->u32Qualifier > INRO16)
            return Fail(kCode, APP_ERRORVALUE_INVALID_COT, value);
        return eClientSendInterrogation(b, c, pa, pv, wp, value);
    case C_CI_NA_1:
        if (wp->u32Qualifier < REQCOGEN || wp->u32Qualifier > REQCO4)
            return Fail(kCode, APP_ERRORVALUE_INVALID_COT, value);
        // FRZ is two bits of the qualifier: a larger freeze is not sent as a read.
        if (u32Freeze > COUNTER_RESET) return Fail(kCode, APP_ERRORVALUE_INVALID_QUALIFIER, value);
        return eClientSendCounterInterrogation(b, c, u32Freeze, pa, pv, wp, value);
    case C_CS_NA_1:
        // The time goes on the wire as it is or not at all.
        if (!kalvor::AsduCp56Carries(pv->sTime)) return Fail(kCode, APP_ERRORVALUE_INVALID_DATETIME_STRUCT, value);
        return eClientSendClockSync(b, c, pa, pv, value);
    case C_RP_NA_1:
        return eClientSendResetProcess(b, c, pa, pv, wp, value);
    case C_TS_TA_1:
        if (!kalvor::AsduCp56Carries(pv->sTime)) return Fail(kCode, APP_ERRORVALUE_INVALID_DATETIME_STRUCT, value);
        return eClientSendTestCommand(b, c, pa, pv, wp, value);
    default:
        return Fail(kCode, APP_ERRORVALUE_INVALID_TYPEID, value);
    }
}

namespace backend {

i16 ChangeClientstate(SCLClientParameters *b, bool bRunning, const PointAddress *pa, u32 u32Mode, i16 *value) {
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(APP_ERROR_CLIENT_CHANGESTATE_FAILED, APP_ERRORVALUE_INVALID_CA, value);
    const u16 c = static_cast<u16>(found);
    std::atomic_ref<u32> mode = ModeOf(b, c);
    // Loaded or stopped: no link runs; the next start reads the mode.
    if (!bRunning || !LinkRecordsExist(b, c)) {
        if (mode.load() != u32Mode) mode.store(u32Mode);
        return 0;
    }
    KalvorDataLink &l = clink::Link(b, c);
    ClientActSend send;
    u32 current = 0;
    {
        // The mode, the act it takes and what the link has on its way are
        // one step for the link task too (its start and the STARTDT and
        // STOPDT con): whatever is in flight, the link ends in the mode
        // asked last.
        std::lock_guard<std::mutex> lock(l.sSendMutex);
        current = mode.load();
        if (current == u32Mode) return 0;
        // Not connected, or the link's start has yet to run: the start
        // sends STARTDT act or not by the mode.
        const bool linkRuns =
            clink::Socket(b, c).u32SocketState.load() == SOCKET_CONNECTED && l.u32LinkState.load() != LINK_INIT;
        const bool stop = linkRuns && u32Mode == TEST_MODE && l.u8DataTransferStarted.load();
        if (stop) {
            // No I frame may follow STOPDT act: our data transfer ends
            // before the act goes out (a request already sending goes
            // first, one not yet sent waits for the next STARTDT). What the
            // outstation sends until it confirms is still received: the
            // stop is pending before the mode changes, in the order the
            // link task's unlocked look reads them backwards (Receiving),
            // so no frame in flight is skipped as if data transfer had
            // ended.
            l.u8StopPending.store(1);
            l.u8DataTransferStarted.store(0);
        }
        mode.store(u32Mode);
        if (!linkRuns) return 0;
        if (u32Mode == TEST_MODE) {
            // Without data transfer there is nothing to stop now: a start
            // on its way is stopped once its confirmation comes.
            if (!stop) return 0;
            if (ClientSendActLocked(b, c, apci::kStopDtAct, &send) != 0 && !ClientActLost(send)) {
                l.u8StopPending.store(0);
                mode.store(current);
            }
        } else {
            // A stop or start on its way: its confirmation starts data
            // transfer (again).
            if (l.u8StopPending.load() || l.u8StartPending.load()) return 0;
            if (ClientStartDataTransferLocked(b, c, &send) != 0 && !ClientActLost(send)) mode.store(current);
        }
    }
    // A failure is the call's own, the value naming why (the send's error,
    // or what the debug callback answered to the act).
    constexpr i16 kCode = APP_ERROR_CLIENT_CHANGESTATE_FAILED;
    i16 sendValue = 0;
    const i16 code = ClientSendActFinish(b, c, send, &sendValue);
    if (send.i16Code != 0 && !ClientActLost(send)) {
        // The act did not go whole: the link is made again, in the mode
        // it had, and the switch is not made.
        RequestReconnect(b, c);
        return Fail(kCode, code != 0 ? sendValue : send.i16Value, value);
    }
    if (code != 0) return Fail(kCode, sendValue, value);
    return 0;
}

i16 CheckClientstatus(SCLClientParameters *b, const PointAddress *pa, u32 *pu32Status, i16 *value) {
    constexpr i16 kCode = APP_ERROR_CLIENTSTATUS_FAILED;
    if (!ClientCheckCommonAddress(b, pa)) return Fail(kCode, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(kCode, APP_ERRORVALUE_INVALID_CA, value);
    if (clink::ConnectionUp(b, static_cast<u16>(found)).load() != 0) {
        *pu32Status = 1;
        return 0;
    }
    *pu32Status = 0;
    return Fail(kCode, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
}

}  // namespace backend
