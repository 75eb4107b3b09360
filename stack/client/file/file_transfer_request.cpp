// Caller side of the file transfer and the directory listing: checks, the
// first command, and the wait for the outcome the link task leaves in the
// connection's record. Threads and locks: see file_transfer.h.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "client/command/command_send.h"
#include "client/file/file_transfer.h"
#include "client/link/transport.h"
#include "kalvor/tgt_core.h"
#include "platform/core/seam_slot.h"

using namespace kalvor;
using namespace kalvor::file;

namespace {

// A change of the record, a link loss included, wakes the waits at once;
// they look at the end of waits (held set until they have left) at least
// this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(2);

tgt::SeamSlot<ClientFileWaitSliceHook> g_sliceHook;

// One slice of a wait; the seam runs after a slice that brought nothing,
// with the gate let go.
void WaitSlice(std::unique_lock<std::mutex> &lock, ClientFileTransferGate &gate, u16 c) {
    if (gate.changed.wait_for(lock, kWaitSlice) != std::cv_status::timeout) return;
    if (const ClientFileWaitSliceHook hook = g_sliceHook.Get()) {
        lock.unlock();
        hook(c);
        lock.lock();
    }
}

i16 Refuse(i16 code, i16 value, i16 *out) {
    *out = value;
    return code;
}

ClientServerSettings &SettingsOf(SCLClientParameters *b, u16 c) { return b->psClientConfig->psClientServerSettings[c]; }

u32 ConnectionUp(SCLClientParameters *b, u16 c) {
    return std::atomic_ref<u32>(b->psClientServerList->psClientServer[c].u32ConnectionUp).load();
}

// Never 0, which names no station; 65535 always; with a point list, a
// common address of some connection.
bool CommonAddressAccepted(const SCLClientParameters *b, u16 ca) {
    if (ca == 0) return false;
    if (ca == 65535 || b->psClientConfig->u8AutoGenerate == 1) return true;
    const ClientServerList *servers = b->psClientServerList;
    for (u16 i = 0; i < servers->u16ServerCount; ++i) {
        const ClientServerRecord &s = servers->psClientServer[i];
        for (u8 k = 0; k < s.u8CACount && k < 5; ++k)
            if (s.au16CA[k] == ca) return true;
    }
    return false;
}

// The checks both back-ends make, in order; on a refusal *value is set and
// false returned.
bool CheckRequest(SCLClientParameters *b, const PointAddress *pa, u16 *connection, i16 *value) {
    if (!b->psClientConfig || !b->psClientServerList || !b->psFileTransfer) {
        *value = APP_ERRORVALUE_INVALID_STATE;
        return false;
    }
    if (!CommonAddressAccepted(b, pa->u16CommonAddress)) {
        *value = APP_ERRORVALUE_INVALID_COMMONADDRESS;
        return false;
    }
    const int c = ClientFindServerConnection(b, pa);
    if (c < 0) {
        *value = APP_ERRORVALUE_INVALID_CA;
        return false;
    }
    if (ConnectionUp(b, static_cast<u16>(c)) == 0) {
        *value = APP_ERRORVALUE_CLIENT_NOTCONNECTED;
        return false;
    }
    ClientServerSettings &settings = SettingsOf(b, static_cast<u16>(c));
    if (std::atomic_ref<u32>(settings.u32ConnectionMode).load() == TEST_MODE) {
        *value = APP_ERRORVALUE_INVALID_CONNECTION_MODE;
        return false;
    }
    if (settings.u8FileTransferEnable != 1) {
        *value = APP_ERRORVALUE_FILETRANSFER_DISABLED;
        return false;
    }
    // The connection's own link task receives the answers: a request made
    // from it (out of a callback) could only wait in vain and hold the link.
    const ClientDataLink *links = b->psClientDataLink;
    if (links && links->psKalvorDataLink && static_cast<u16>(c) < links->u16LinkCount &&
        ClientOnLinkTask(links->psKalvorDataLink[c])) {
        *value = APP_ERRORVALUE_INVALID_STATE;
        return false;
    }
    *connection = static_cast<u16>(c);
    return true;
}

// The connection went down since the wait read `losses` (with the gate
// held, before it looked at the link), is down, or the engine is ending its
// waits. Read with the gate held: a loss is counted under it.
bool LinkGoneLocked(SCLClientParameters *b, u16 c, const ClientFileTransfer &r, u32 losses) {
    return r.u32LinkLosses != losses || std::atomic_ref<u32>(b->u32WaitsEnded).load() != 0 ||
           ConnectionUp(b, c) == 0;
}

bool Elapsed(u32 start, u32 span) { return tgt::tick::Reached(TgtGetTickCount(), start, span); }

// Clears the record for a new transfer. The directory flag is not the
// transfer's, and the decode dispatch writes it without the gate; the loss
// count runs on, and every transfer has deleted or renamed its file before
// it ends.
void ResetLocked(ClientFileTransfer &r) {
    r.u8Busy = 0;
    r.u32RequestType = 0;
    r.u32RequestCause = 0;
    r.u32RequestQualifier = 0;
    r.u32IOA = 0;
    r.u16FileName = 0;
    r.u8SectionName = 0;
    r.u16CA = 0;
    r.u32Result = FILE_RESULT_NONE;
    r.u16ReceivedFileName = 0;
    r.u8ReceivedSectionName = 0;
    r.u32FileLength = 0;
    r.u32SectionLength = 0;
    r.u8SegmentLength = 0;
    r.u8Success = 0;
    r.u8Committed = 0;
    r.u8Done = 0;
    r.u8FileChecksumOk = 0;
    r.u8FileSum = 0;
    r.u8SectionChecksumOk = 0;
    r.u8SectionSum = 0;
    r.u32OctetsReceived = 0;
    r.u32SectionOctetsReceived = 0;
}

}  // namespace

void ClientSetFileWaitSliceHookForTest(ClientFileWaitSliceHook hook) { g_sliceHook.Set(std::move(hook)); }

i16 eClientEncodeFileCommand(SCLClientParameters *b, u16 c, const FileCommand &command, i16 *value) {
    const ClientServerSettings &settings = SettingsOf(b, c);
    u8 frame[apci::kMaxApdu];
    const u16 length = BuildFileCommandApdu(command, settings.u32COTSize, settings.u8OriginatorAddress, frame);
    return eClientSendApdu(b, c, length, frame, value);
}

namespace {

// The first command of a request, from the caller's thread: the link checks
// of every request (a due S-frame first, then waiting while a TESTFR act is
// outstanding or the k window is full, up to the command time-out), as a
// command's.
i16 SendFirstCommand(SCLClientParameters *b, u16 c, const FileCommand &command, i16 failureCode, i16 *value) {
    const ClientServerSettings &settings = SettingsOf(b, c);
    u8 frame[apci::kMaxApdu];
    const u16 length = BuildFileCommandApdu(command, settings.u32COTSize, settings.u8OriginatorAddress, frame);
    return command::ClientSendWhenReady(b, c, frame, length, settings.u32CommandTimeout, failureCode, nullptr,
                                        value);
}

}  // namespace

i16 eClientSendFileRequest(SCLClientParameters *b, u16 c, u16 fileName, u32 ioa, const PointAddress *pa,
                           i16 *value) {
    ClientFileTransfer &r = b->psFileTransfer[c];
    ClientServerSettings &settings = SettingsOf(b, c);
    ClientFileTransferGate &gate = ClientFileTransferGateOf(&r);
    const u32 timeout = settings.u32FileTransferTimeout;
    const u32 start = TgtGetTickCount();
    FileCommand select{};
    std::unique_lock<std::mutex> lock(gate.mutex);
    // The connection this request is made on: any loss from here on ends it.
    const u32 losses = r.u32LinkLosses;
    {
        // One transfer per connection: a second caller waits its turn.
        for (;;) {
            if (LinkGoneLocked(b, c, r, losses))
                return Refuse(APP_ERROR_FILE_TRANSFER_FAILED, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
            if (!r.u8Busy) break;
            if (Elapsed(start, timeout)) return Refuse(APP_ERROR_FILE_TRANSFER_FAILED, APP_ERRORVALUE_FILETRANSFER_TIMEOUT, value);
            WaitSlice(lock, gate, c);
        }
        // From here the transfer is the connection's: ClientFileLinkLost ends it.
        ResetLocked(r);
        r.u8Busy = 1;
        r.u32RequestType = F_SC_NA_1;
        r.u32RequestCause = COT_FILE_TRANSFER;
        r.u32RequestQualifier = kScqSelectFile;
        r.u32IOA = ioa;
        r.u16FileName = fileName;
        r.u16CA = pa->u16CommonAddress;
        select = FileCommand{F_SC_NA_1, COT_FILE_TRANSFER, r.u16CA, ioa, fileName, 0, kScqSelectFile};
    }
    lock.unlock();

    i16 sendValue = 0;
    const i16 sent = SendFirstCommand(b, c, select, APP_ERROR_FILE_TRANSFER_FAILED, &sendValue);

    lock.lock();
    u32 result = FILE_RESULT_NONE;
    if (sent != 0) {
        r.u32Result = FILE_RESULT_LINK_LOST;
        r.u8Done = 1;
        ClientFileDropPart(r);  // a stray file ready may have begun one
    }
    for (;;) {
        if (r.u8Success) break;
        if (r.u8Committed) {
            // Whole under its name: the call succeeds once the
            // acknowledgement has gone, or cannot go any more.
            if (LinkGoneLocked(b, c, r, losses)) break;
            WaitSlice(lock, gate, c);
            continue;
        }
        if (r.u8Done) {
            result = r.u32Result;
            break;
        }
        if (Elapsed(start, timeout)) {
            result = FILE_RESULT_TIMEOUT;
        } else if (LinkGoneLocked(b, c, r, losses)) {
            result = FILE_RESULT_LINK_LOST;
        } else {
            WaitSlice(lock, gate, c);
            continue;
        }
        // Ended on this side: nothing more may be written for it.
        r.u32Result = result;
        r.u8Done = 1;
        ClientFileDropPart(r);
        break;
    }
    r.u8Busy = 0;
    gate.changed.notify_all();
    if (result == FILE_RESULT_NONE) return 0;
    if (sent != 0) return Refuse(APP_ERROR_FILE_TRANSFER_FAILED, sendValue, value);
    return Refuse(APP_ERROR_FILE_TRANSFER_FAILED, ClientFileResultValue(result), value);
}

i16 eClientGetFile(SCLClientParameters *b, const PointAddress *pa, u16 fileName, i16 *value) {
    u16 c = 0;
    if (!CheckRequest(b, pa, &c, value)) return APP_ERROR_FILE_TRANSFER_FAILED;
    i16 requestValue = 0;
    const i16 code = eClientSendFileRequest(b, c, fileName, pa->u32IOA, pa, &requestValue);
    if (code != 0) return Refuse(APP_ERROR_FILE_TRANSFER_FAILED, requestValue, value);
    return 0;
}

i16 eClientSendDirectoryRequest(SCLClientParameters *b, u16 c, const PointAddress *pa, i16 *value) {
    ClientFileTransfer &r = b->psFileTransfer[c];
    ClientFileTransferGate &gate = ClientFileTransferGateOf(&r);
    const u32 timeout = SettingsOf(b, c).u32CommandTimeout;
    const u32 start = TgtGetTickCount();
    std::unique_lock<std::mutex> lock(gate.mutex);
    // The connection this request is made on: any loss from here on ends it.
    const u32 losses = r.u32LinkLosses;
    // One directory call per connection: a second caller waits its turn.
    for (;;) {
        if (LinkGoneLocked(b, c, r, losses))
            return Refuse(APP_ERROR_LIST_DIRECTORY_FAILED, APP_ERRORVALUE_CLIENT_NOTCONNECTED, value);
        if (!r.u8DirectoryWaiting) break;
        if (Elapsed(start, timeout)) return Refuse(APP_ERROR_LIST_DIRECTORY_FAILED, APP_ERRORVALUE_COMMAND_TIMEOUT, value);
        WaitSlice(lock, gate, c);
    }
    // From here the first answer of the call's station on this connection
    // decides it (file_transfer_receive.cpp).
    r.u8DirectoryWaiting = 1;
    r.u16DirectoryCA = pa->u16CommonAddress;
    r.u32DirectoryLosses = losses;
    r.u8DirectoryComplete = 0;
    r.u32DirectoryResult = FILE_RESULT_NONE;
    lock.unlock();
    const FileCommand call{F_SC_NA_1, COT_REQUEST, pa->u16CommonAddress, 0, 0, 0, kScqSelectFile};
    i16 failure = 0;
    const i16 sent = SendFirstCommand(b, c, call, APP_ERROR_LIST_DIRECTORY_FAILED, &failure);
    const u32 sentAt = TgtGetTickCount();
    lock.lock();
    while (sent == 0) {
        const u8 outcome = r.u8DirectoryComplete;
        if (outcome == kDirectoryComplete) break;
        if (outcome == kDirectoryRefused) {
            failure = APP_ERRORVALUE_INVALID_FRAMEFORMAT;
        } else if (outcome == kDirectoryDenied) {
            failure = ClientFileResultValue(r.u32DirectoryResult);
        } else if (LinkGoneLocked(b, c, r, losses)) {
            failure = APP_ERRORVALUE_CLIENT_NOTCONNECTED;
        } else if (Elapsed(sentAt, timeout)) {
            failure = APP_ERRORVALUE_COMMAND_TIMEOUT;
        } else {
            WaitSlice(lock, gate, c);
            continue;
        }
        break;
    }
    r.u8DirectoryWaiting = 0;
    gate.changed.notify_all();
    if (sent != 0 || failure != 0) return Refuse(APP_ERROR_LIST_DIRECTORY_FAILED, failure, value);
    return 0;
}

i16 eClientListDirectory(SCLClientParameters *b, const PointAddress *pa, i16 *value) {
    u16 c = 0;
    if (!CheckRequest(b, pa, &c, value)) return APP_ERROR_LIST_DIRECTORY_FAILED;
    i16 requestValue = 0;
    const i16 code = eClientSendDirectoryRequest(b, c, pa, &requestValue);
    if (code != 0) return Refuse(APP_ERROR_LIST_DIRECTORY_FAILED, requestValue, value);
    return 0;
}
