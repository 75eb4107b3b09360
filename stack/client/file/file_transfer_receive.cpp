// Receive side of the file transfer, on the connection's link task: every
// file-transfer ASDU the decode dispatch hands over, the commands and
// acknowledgements that answer them, and the directory callback.
//
// Only the transfer a caller asked for may create or write a file: an object
// that arrives while no transfer runs on the connection, after it ended, at
// a step where it is not expected, or for another station, object, file or
// section is left alone; one of the transfer's station and object that does
// not come alone and whole while a transfer runs ends it. Threads and
// locks: see file_transfer.h.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "client/file/file_transfer.h"
#include "kalvor/tgt_core.h"
#include "platform/core/seam_slot.h"

using namespace kalvor;
using namespace kalvor::file;

namespace {

tgt::SeamSlot<ClientFileAckHook> g_ackHook;

bool ConnectionValid(const SCLClientParameters *b, u16 c) {
    return b && b->psFileTransfer && b->psClientConfig && b->psClientConfig->psClientServerSettings &&
           c < b->psClientConfig->u16NoofServer;
}

const ClientServerSettings &SettingsOf(const SCLClientParameters *b, u16 c) {
    return b->psClientConfig->psClientServerSettings[c];
}

// A transfer asked for by a caller that has neither failed nor completed.
bool Running(const ClientFileTransfer &r) { return r.u8Busy && !r.u8Done && !r.u8Success && !r.u8Committed; }

constexpr u16 kGlobalAddress = 65535;

bool RefusalCause(u32 cot) { return cot >= COT_UNKNOWN_TYPE && cot <= COT_UNKNOWN_OBJECT_ADDRESS; }

// The outstation says no: P/N set, or the cause of an unknown type, cause,
// common address or object address.
bool Refusal(const AsduHeader &h) { return h.u8Negative || RefusalCause(h.u32COT); }

u32 RefusalResult(const AsduHeader &h) {
    return RefusalCause(h.u32COT) ? FILE_RESULT_UNKNOWN_TYPE + (h.u32COT - COT_UNKNOWN_TYPE) : FILE_RESULT_REFUSED;
}

// An answer of the station a request went to; a station answers a request
// to the global address with its own.
bool OfStation(u16 requested, u16 answered) { return answered == requested || requested == kGlobalAddress; }

// The object is the transfer's: of its station, and of its object address
// as far as its octets came.
bool OfTransfer(const ClientFileTransfer &r, const AsduHeader &h, const u8 *objects, std::size_t length) {
    return OfStation(r.u16CA, h.u16CA) && (length < kIoaSize || AsduReadIoa(objects) == r.u32IOA);
}

// A directory call waits, on this connection, and its first answer has not
// come yet.
bool DirectoryCallOpenLocked(const ClientFileTransfer &r) {
    return r.u8DirectoryWaiting && r.u32DirectoryLosses == r.u32LinkLosses && r.u8DirectoryComplete == 0;
}

// The first answer of the call's station decides the call.
void AnswerDirectoryCallLocked(ClientFileTransfer &r, const AsduHeader &h, u8 outcome, u32 result) {
    if (!DirectoryCallOpenLocked(r) || !OfStation(r.u16DirectoryCA, h.u16CA)) return;
    r.u8DirectoryComplete = outcome;
    r.u32DirectoryResult = result;
}

// Ends the transfer with a failure; its file goes.
void FailLocked(ClientFileTransfer &r, u32 result) {
    r.u32Result = result;
    r.u8Done = 1;
    ClientFileDropPart(r);
}

// True when the transfer's file holds from octet `from` on exactly the
// octets counted as written there, with the sum counted: the checks of a
// section or the file then speak of what the file holds.
bool HoldsWhatCameLocked(ClientFileTransfer &r, u32 from, u32 octets, u8 sum) {
    u32 held = 0;
    u8 heldSum = 0;
    if (ClientFileSumPart(r, from, &held, &heldSum) != FILE_RESULT_NONE) return false;
    if (held == octets && heldSum == sum) return true;
    std::printf("\n File Content Differs From What Came: %u octets held, %u received",
                static_cast<unsigned>(held), static_cast<unsigned>(octets));
    return false;
}

// The negative confirmations (unknown type, cause, common address, object
// address) end the transfer they answer; so does an object that did not come
// alone and whole, since nothing of it can be trusted.
bool EndedByAsduLocked(ClientFileTransfer &r, const AsduHeader &h, const u8 *objects, std::size_t length) {
    if (h.u32COT >= COT_UNKNOWN_TYPE && h.u32COT <= COT_UNKNOWN_OBJECT_ADDRESS) {
        FailLocked(r, FILE_RESULT_UNKNOWN_TYPE + (h.u32COT - COT_UNKNOWN_TYPE));
        return true;
    }
    if (FileObjectWhole(h, objects, length)) return false;
    std::printf("\n File Transfer ASDU Malformed: type %u", static_cast<unsigned>(h.u32TypeId));
    FailLocked(r, FILE_RESULT_MALFORMED);
    return true;
}

// A command or acknowledgement decided under the gate, sent after it.
struct Reply {
    bool bSend = false;
    bool bFailOnError = false;  // the transfer cannot go on without it
    FileCommand sCommand{};
};

FileCommand Request(const ClientFileTransfer &r, u16 fileName, u8 section, u8 qualifier) {
    return FileCommand{F_SC_NA_1, COT_FILE_TRANSFER, r.u16CA, r.u32IOA, fileName, section, qualifier};
}

FileCommand Acknowledge(const ClientFileTransfer &r, const AsduHeader &h, u16 fileName, u8 section, u8 qualifier) {
    return FileCommand{F_AF_NA_1, COT_FILE_TRANSFER, h.u16CA, r.u32IOA, fileName, section, qualifier};
}

// The result a segment of `length` octets would end the transfer with:
// more than its section or its file announced; FILE_RESULT_NONE when it fits.
u32 Overrun(const ClientFileTransfer &r, u8 length) {
    if (r.u32SectionOctetsReceived + length > r.u32SectionLength) return FILE_RESULT_SECTION_LENGTH_UNEXPECTED;
    if (r.u32OctetsReceived + length > r.u32FileLength) return FILE_RESULT_FILE_LENGTH_UNEXPECTED;
    return FILE_RESULT_NONE;
}

// The negative acknowledgement of a section or file whose octets (those
// received and `pending` more) differ from the length announced for it, and
// the client's lines that say so.
Reply LengthRefused(const ClientFileTransfer &r, const AsduHeader &h, u16 fileName, u8 section, u32 result,
                    u8 pending = 0) {
    if (result == FILE_RESULT_FILE_LENGTH_UNEXPECTED) {
        std::printf("\n File Length Mismatch");
        std::printf("\n Length Of File :%u", static_cast<unsigned>(r.u32FileLength));
        std::printf("\n File Length Received:%u", static_cast<unsigned>(r.u32OctetsReceived + pending));
        std::printf("\n Negative File Transfer File ACK");
        return Reply{true, false, Acknowledge(r, h, fileName, 0, kAfqFileNegative)};
    }
    std::printf("\n Section Length Mismatch");
    std::printf("\n Length Of Section :%u", static_cast<unsigned>(r.u32SectionLength));
    std::printf("\n Section Length Received:%u", static_cast<unsigned>(r.u32SectionOctetsReceived + pending));
    std::printf("\n Negative File Transfer Section ACK");
    return Reply{true, false, Acknowledge(r, h, fileName, section, kAfqSectionNegative)};
}

// Sends the reply; a reply the transfer depends on that cannot be sent ends
// it, since the outstation would wait for it in vain.
void SendReply(SCLClientParameters *b, u16 c, ClientFileTransfer &r, const Reply &reply) {
    ClientFileTransferGate &gate = ClientFileTransferGateOf(&r);
    if (reply.bSend) {
        if (reply.sCommand.u32TypeId == F_AF_NA_1) {
            std::printf("\n AFQ :%u", static_cast<unsigned>(reply.sCommand.u8Qualifier));
            if (const ClientFileAckHook hook = g_ackHook.Get()) hook(c, reply.sCommand.u8Qualifier);
        }
        i16 value = 0;
        const i16 code = eClientEncodeFileCommand(b, c, reply.sCommand, &value);
        if (code != 0 && reply.bFailOnError) {
            std::lock_guard<std::mutex> lock(gate.mutex);
            if (Running(r)) FailLocked(r, FILE_RESULT_LINK_LOST);
        }
    }
    std::lock_guard<std::mutex> lock(gate.mutex);
    // The file is whole whether or not its acknowledgement could be sent.
    if (r.u8Committed) r.u8Success = 1;
    gate.changed.notify_all();
}

}  // namespace

void ClientFileReadyReceived(SCLClientParameters *b, u16 c, const AsduHeader &h, const u8 *objects,
                             std::size_t length) {
    if (!ConnectionValid(b, c)) return;
    ClientFileTransfer &r = b->psFileTransfer[c];
    const ClientServerSettings &settings = SettingsOf(b, c);
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(ClientFileTransferGateOf(&r).mutex);
        if (!Running(r) || !OfTransfer(r, h, objects, length)) return;
        FileReadyObject o{};
        if (EndedByAsduLocked(r, h, objects, length)) {
            // wake the caller below
        } else if (r.u32RequestQualifier == kScqSelectFile && DecodeFileReady(objects, length, &o)) {
            r.u16ReceivedFileName = o.u16FileName;
            r.u32FileLength = o.u32FileLength;
            if (o.u16FileName != r.u16FileName) {
                FailLocked(r, FILE_RESULT_FILE_NAME_UNEXPECTED);
            } else if (!o.Ready()) {
                FailLocked(r, FILE_RESULT_FILE_NOT_READY);
            } else if (const u32 created = ClientFileCreatePart(settings, r); created != FILE_RESULT_NONE) {
                FailLocked(r, created);
            } else {
                // A select to every station goes on with the one whose file is ready.
                r.u16CA = h.u16CA;
                r.u8FileSum = 0;
                r.u8SectionSum = 0;
                r.u32OctetsReceived = 0;
                r.u32RequestQualifier = kScqRequestFile;
                reply = Reply{true, true, Request(r, r.u16FileName, 0, kScqRequestFile)};
            }
        } else {
            return;
        }
    }
    SendReply(b, c, r, reply);
}

void ClientSectionReadyReceived(SCLClientParameters *b, u16 c, const AsduHeader &h, const u8 *objects,
                                std::size_t length) {
    if (!ConnectionValid(b, c)) return;
    ClientFileTransfer &r = b->psFileTransfer[c];
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(ClientFileTransferGateOf(&r).mutex);
        if (!Running(r) || !OfTransfer(r, h, objects, length)) return;
        SectionReadyObject o{};
        if (EndedByAsduLocked(r, h, objects, length)) {
            // wake the caller below
        } else if (r.u32RequestQualifier == kScqRequestFile && DecodeSectionReady(objects, length, &o)) {
            // Sections are announced only while the file is requested and no
            // section is open.
            r.u16ReceivedFileName = o.u16FileName;
            if (o.u16FileName != r.u16FileName) {
                FailLocked(r, FILE_RESULT_FILE_NAME_UNEXPECTED);
            } else {
                r.u8ReceivedSectionName = o.u8SectionName;
                r.u32SectionLength = o.u32SectionLength;
                if (!o.Ready()) {
                    FailLocked(r, FILE_RESULT_SECTION_NOT_READY);
                } else {
                    r.u8SectionName = o.u8SectionName;
                    r.u8SectionSum = 0;
                    r.u32SectionOctetsReceived = 0;
                    r.u32RequestQualifier = kScqRequestSection;
                    reply = Reply{true, true, Request(r, r.u16FileName, o.u8SectionName, kScqRequestSection)};
                }
            }
        } else {
            return;
        }
    }
    SendReply(b, c, r, reply);
}

void ClientSegmentReceived(SCLClientParameters *b, u16 c, const AsduHeader &h, const u8 *objects,
                           std::size_t length) {
    if (!ConnectionValid(b, c)) return;
    ClientFileTransfer &r = b->psFileTransfer[c];
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(ClientFileTransferGateOf(&r).mutex);
        if (!Running(r) || !OfTransfer(r, h, objects, length)) return;
        SegmentObject o{};
        if (EndedByAsduLocked(r, h, objects, length)) {
            // wake the caller below
        } else if (r.u32RequestQualifier == kScqRequestSection && DecodeSegment(objects, length, &o) &&
                   o.u16FileName == r.u16FileName && o.u8SectionName == r.u8SectionName) {
            r.u16ReceivedFileName = o.u16FileName;
            r.u8ReceivedSectionName = o.u8SectionName;
            r.u8SegmentLength = o.u8Length;
            // Not an octet past what was announced is stored.
            const u32 overrun = Overrun(r, o.u8Length);
            const u32 written =
                overrun != FILE_RESULT_NONE ? overrun : ClientFileAppendPart(r, o.pu8Data, o.u8Length);
            if (written != FILE_RESULT_NONE) {
                if (overrun != FILE_RESULT_NONE)
                    reply = LengthRefused(r, h, o.u16FileName, o.u8SectionName, overrun, o.u8Length);
                FailLocked(r, written);
            } else {
                for (u8 i = 0; i < o.u8Length; ++i) {
                    r.u8SectionSum = static_cast<u8>(r.u8SectionSum + o.pu8Data[i]);
                    r.u8FileSum = static_cast<u8>(r.u8FileSum + o.pu8Data[i]);
                }
                r.u32OctetsReceived += o.u8Length;
                r.u32SectionOctetsReceived += o.u8Length;
                return;  // nothing the caller waits for
            }
        } else {
            return;
        }
    }
    SendReply(b, c, r, reply);
}

void ClientLastSectionReceived(SCLClientParameters *b, u16 c, const AsduHeader &h, const u8 *objects,
                               std::size_t length) {
    if (!ConnectionValid(b, c)) return;
    ClientFileTransfer &r = b->psFileTransfer[c];
    const ClientServerSettings &settings = SettingsOf(b, c);
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(ClientFileTransferGateOf(&r).mutex);
        if (!Running(r) || !OfTransfer(r, h, objects, length)) return;
        LastSectionObject o{};
        if (EndedByAsduLocked(r, h, objects, length)) {
            // wake the caller below
        } else if (!DecodeLastSection(objects, length, &o) || o.u16FileName != r.u16FileName) {
            return;
        } else {
            const bool sectionOpen = r.u32RequestQualifier == kScqRequestSection;
            const bool thisSection = sectionOpen && o.u8SectionName == r.u8SectionName;
            switch (o.u8Lsq) {
            case kLsqFileEnd:
                // The file ends between sections only.
                if (r.u32RequestQualifier != kScqRequestFile) return;
                r.u16ReceivedFileName = o.u16FileName;
                r.u8ReceivedSectionName = o.u8SectionName;
                if (!HoldsWhatCameLocked(r, 0, r.u32OctetsReceived, r.u8FileSum)) {
                    FailLocked(r, FILE_RESULT_WRITE_FAILED);
                    reply = Reply{true, false, Acknowledge(r, h, o.u16FileName, 0, kAfqFileNegative | kAfqCauseNoMemory)};
                    break;
                }
                r.u8FileChecksumOk = o.u8Checksum == r.u8FileSum;
                r.u8FileSum = 0;
                if (!r.u8FileChecksumOk) {
                    std::printf("\n File Checksum Mismatch");
                    std::printf("\n Negative File Transfer File ACK");
                    FailLocked(r, FILE_RESULT_FILE_CHECKSUM_FAILED);
                    reply = Reply{true, false, Acknowledge(r, h, o.u16FileName, 0, kAfqFileChecksumFailed)};
                    break;
                }
                if (r.u32OctetsReceived != r.u32FileLength) {
                    reply = LengthRefused(r, h, o.u16FileName, 0, FILE_RESULT_FILE_LENGTH_UNEXPECTED);
                    FailLocked(r, FILE_RESULT_FILE_LENGTH_UNEXPECTED);
                    break;
                }
                if (const u32 committed = ClientFileCommitPart(settings, r); committed != FILE_RESULT_NONE) {
                    FailLocked(r, committed);
                    reply = Reply{true, false,
                                  Acknowledge(r, h, o.u16FileName, 0, kAfqFileNegative | kAfqCauseNoMemory)};
                    break;
                }
                // The file is whole under its name: the caller returns once
                // the acknowledgement has gone (SendReply).
                r.u8Committed = 1;
                std::printf("\n File Transfer Complited Sucessfully");
                std::printf("\n Length Of File :%u", static_cast<unsigned>(r.u32FileLength));
                std::printf("\n File Length Received:%u", static_cast<unsigned>(r.u32OctetsReceived));
                reply = Reply{true, false, Acknowledge(r, h, o.u16FileName, 0, kAfqFilePositive)};
                break;
            case kLsqFileAborted:
                FailLocked(r, FILE_RESULT_FILE_INTERRUPTED);
                break;
            case kLsqSectionEnd:
                if (!thisSection) return;
                r.u16ReceivedFileName = o.u16FileName;
                r.u8ReceivedSectionName = o.u8SectionName;
                if (!HoldsWhatCameLocked(r, r.u32OctetsReceived - r.u32SectionOctetsReceived,
                                         r.u32SectionOctetsReceived, r.u8SectionSum)) {
                    FailLocked(r, FILE_RESULT_WRITE_FAILED);
                    reply = Reply{true, false, Acknowledge(r, h, o.u16FileName, o.u8SectionName,
                                                           kAfqSectionNegative | kAfqCauseNoMemory)};
                    break;
                }
                r.u8SectionChecksumOk = o.u8Checksum == r.u8SectionSum;
                r.u8SectionSum = 0;
                if (!r.u8SectionChecksumOk) {
                    std::printf("\n Section Checksum Mismatch");
                    std::printf("\n Negative File Transfer Section ACK");
                    FailLocked(r, FILE_RESULT_SECTION_CHECKSUM_FAILED);
                    reply = Reply{true, false,
                                  Acknowledge(r, h, o.u16FileName, o.u8SectionName, kAfqSectionChecksumFailed)};
                    break;
                }
                if (r.u32SectionOctetsReceived != r.u32SectionLength) {
                    reply = LengthRefused(r, h, o.u16FileName, o.u8SectionName, FILE_RESULT_SECTION_LENGTH_UNEXPECTED);
                    FailLocked(r, FILE_RESULT_SECTION_LENGTH_UNEXPECTED);
                    break;
                }
                // Back to "file requested": the next section or the file's end follows.
                r.u32RequestQualifier = kScqRequestFile;
                reply = Reply{true, true, Acknowledge(r, h, o.u16FileName, o.u8SectionName, kAfqSectionPositive)};
                break;
            case kLsqSectionAborted:
                if (!thisSection) return;
                FailLocked(r, FILE_RESULT_SECTION_INTERRUPTED);
                break;
            default:
                return;
            }
        }
    }
    SendReply(b, c, r, reply);
}

void ClientFileCallAnswered(SCLClientParameters *b, u16 c, const AsduHeader &h, const u8 *objects,
                            std::size_t length) {
    if (!ConnectionValid(b, c)) return;
    FileCallObject o{};
    // Only a refusal that came whole says which call it refuses.
    if (!Refusal(h) || !FileObjectWhole(h, objects, length) || !DecodeFileCall(objects, length, &o)) return;
    ClientFileTransfer &r = b->psFileTransfer[c];
    ClientFileTransferGate &gate = ClientFileTransferGateOf(&r);
    std::lock_guard<std::mutex> lock(gate.mutex);
    // The mirror keeps the call's cause unless it names the refusal's.
    const bool transferCause = h.u32COT == COT_FILE_TRANSFER || RefusalCause(h.u32COT);
    const u8 section = r.u32RequestQualifier == kScqRequestSection ? r.u8SectionName : 0;
    if (Running(r) && transferCause && OfStation(r.u16CA, h.u16CA) && o.u32IOA == r.u32IOA &&
        o.u16FileName == r.u16FileName && o.u8SectionName == section && o.u8Scq == r.u32RequestQualifier)
        FailLocked(r, RefusalResult(h));
    const bool callCause = h.u32COT == COT_REQUEST || RefusalCause(h.u32COT);
    if (callCause && o.u32IOA == 0 && o.u16FileName == 0 && o.u8SectionName == 0 && o.u8Scq == kScqSelectFile)
        AnswerDirectoryCallLocked(r, h, kDirectoryDenied, RefusalResult(h));
    gate.changed.notify_all();
}

void ClientSetFileAckHookForTest(ClientFileAckHook hook) { g_ackHook.Set(std::move(hook)); }

void ClientFileLinkLost(SCLClientParameters *b, u16 c) {
    if (!ConnectionValid(b, c)) return;
    ClientFileTransfer &r = b->psFileTransfer[c];
    ClientFileTransferGate &gate = ClientFileTransferGateOf(&r);
    std::lock_guard<std::mutex> lock(gate.mutex);
    ++r.u32LinkLosses;
    if (Running(r)) FailLocked(r, FILE_RESULT_LINK_LOST);
    gate.changed.notify_all();
}

bool ClientFileDirectoryReceived(SCLClientParameters *b, u16 c, const AsduHeader &h, const u8 *objects,
                                 std::size_t length) {
    if (!ConnectionValid(b, c)) return false;
    const ClientServerSettings &settings = SettingsOf(b, c);
    ClientFileTransfer &r = b->psFileTransfer[c];
    ClientFileTransferGate &gate = ClientFileTransferGateOf(&r);
    if (!DirectoryWhole(h, length)) {
        // Entries missing or left over: the listing would not be the
        // outstation's, so nothing of it is passed on and a call waiting
        // for it fails.
        std::printf("\n Directory ASDU Malformed: %u entries announced, %u octets",
                    static_cast<unsigned>(h.u8ObjectCount), static_cast<unsigned>(length));
        std::lock_guard<std::mutex> lock(gate.mutex);
        AnswerDirectoryCallLocked(r, h, kDirectoryRefused, FILE_RESULT_MALFORMED);
        gate.changed.notify_all();
        return false;
    }
    if (Refusal(h)) {
        // A refusal lists nothing: nothing is passed on.
        std::lock_guard<std::mutex> lock(gate.mutex);
        AnswerDirectoryCallLocked(r, h, kDirectoryDenied, RefusalResult(h));
        gate.changed.notify_all();
        return false;
    }
    // The most entries one ASDU can hold, on the link task's stack: a
    // listing never needs memory (one that could not be had was dropped
    // while its call waited). The empty directory reaches the callback as a
    // listing of no entries.
    DirectoryEntry room[UINT8_MAX] = {};
    DirectoryEntry *entries = h.u8ObjectCount ? room : nullptr;
    u32 firstIoa = 0;
    if (entries) DecodeDirectory(h, objects, length, entries, &firstIoa);
    else if (length >= kIoaSize) firstIoa = AsduReadIoa(objects);
    KalvorDirectoryCallback callback = b->sStackCreateParams.pfnDirectoryCallback;
    if (callback && settings.u8FileTransferEnable == 1) {
        PointAddress address{};
        address.u16PortNumber = settings.u16PortNumber;
        address.u16CommonAddress = h.u16CA;
        address.u32IOA = firstIoa;
        address.u32TypeId = F_DR_TA_1;
        std::memcpy(address.ai8IPAddress, settings.ai8ServerIPAddress, sizeof address.ai8IPAddress - 1);
        DirectoryListing listing{};
        listing.u16NoofEntries = h.u8ObjectCount;
        listing.psDirectoryEntry = entries;
        i16 value = 0;
        callback(b->sStackCreateParams.u16ObjectId, &address, &listing, &value);
    }
    std::lock_guard<std::mutex> lock(gate.mutex);
    // Passed on: it answers the call of its station on this connection.
    AnswerDirectoryCallLocked(r, h, kDirectoryComplete, FILE_RESULT_NONE);
    gate.changed.notify_all();
    return true;
}
