// Client file transfer and directory listing.
//
// A caller's thread (KalvorGetFile, KalvorListDirectory) checks the request,
// sends the first command and waits; the connection's link task decodes every
// file-transfer ASDU, writes the file, answers with the next command or an
// acknowledgement and leaves the outcome in the connection's
// ClientFileTransfer record.
//
// A transfer writes to a file of its own (a unique name beside the final
// one, created exclusively), checks the octets that file holds, and renames
// it over the final name only when whole; any other end deletes it. A
// transfer belongs to the TCP connection it began on: the connection's loss
// ends it at once, and a new connection never continues it. It takes only
// answers of its station (common address; a select to 65535 takes the
// first station whose file is ready) and of its object (address), and a
// refusal of its select or call (the F_SC_NA_1 mirrored with P/N set or a
// cause 44..47) ends it with that refusal. A directory call (one per
// connection at a time, like a transfer) is answered by the first directory
// of its station, or by the refusal of the call.
//
// Threads and locks:
//   - API caller: eClientGetFile / eClientListDirectory and their waits;
//   - link task: eClientFileTransferDecode and the receive handlers, which
//     also write the file (all file writes run on the link task);
//   - whichever thread reports the connection down (its link task, a
//     sender that found it lost, the stopper): ClientFileLinkLost, with the
//     engine block's status lock held, which is taken before a gate.
// The record's fields are guarded by its gate (ClientFileTransferGate): the
// mutex is held for a state change and a file operation, never across a
// send or a callback; its condition variable wakes the caller on every
// outcome, a link loss included. The waits look at the end of waits (a
// stop, reload or free) every few milliseconds besides: that flag stays set
// until the waits have left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "protocol/asdu_header.h"
#include "client/config/engine_block.h"
#include "protocol/file_transfer_codec.h"

// Outcome of a transfer (u32Result): 0 while it runs.
enum ClientFileResult : u32 {
    FILE_RESULT_NONE = 0,
    FILE_RESULT_OPEN_FAILED = 1,
    FILE_RESULT_CLOSE_FAILED = 2,
    FILE_RESULT_FILE_NOT_READY = 3,
    FILE_RESULT_SECTION_NOT_READY = 4,
    FILE_RESULT_FILE_INTERRUPTED = 5,
    FILE_RESULT_SECTION_INTERRUPTED = 6,
    FILE_RESULT_FILE_NAME_UNEXPECTED = 7,
    FILE_RESULT_SECTION_NAME_UNEXPECTED = 8,
    FILE_RESULT_FILE_CHECKSUM_FAILED = 9,
    FILE_RESULT_SECTION_CHECKSUM_FAILED = 10,
    FILE_RESULT_UNKNOWN_TYPE = 11,
    FILE_RESULT_UNKNOWN_CAUSE = 12,
    FILE_RESULT_UNKNOWN_COMMON_ADDRESS = 13,
    FILE_RESULT_UNKNOWN_OBJECT_ADDRESS = 14,
    FILE_RESULT_WRITE_FAILED = 15,
    FILE_RESULT_TIMEOUT = 16,
    FILE_RESULT_LINK_LOST = 17,  // the connection went down or the engine stopped
    // The octets received differ from the length the outstation announced
    // (more are refused as they come).
    FILE_RESULT_FILE_LENGTH_UNEXPECTED = 18,
    FILE_RESULT_SECTION_LENGTH_UNEXPECTED = 19,
    // A file-transfer ASDU of the connection was not one whole object.
    FILE_RESULT_MALFORMED = 20,
    // The outstation refused the call negatively (P/N set, no cause 44..47).
    FILE_RESULT_REFUSED = 21,
    // The system had no memory for the file (ENOMEM): not a path or a right.
    FILE_RESULT_NO_MEMORY = 22,
};

// The record's u8DirectoryComplete: the first answer of its station to the
// waiting directory call, which decides the call (0 while none came).
inline constexpr u8 kDirectoryComplete = 1;  // a directory, passed on
inline constexpr u8 kDirectoryRefused = 2;   // a malformed directory: nothing of it passed on
inline constexpr u8 kDirectoryDenied = 3;    // the call refused: u32DirectoryResult says why

// The error value KalvorGetFile reports with a result.
i16 ClientFileResultValue(u32 result);

// Lock and wake-up of a connection's file-transfer record. The records are
// plain zeroed memory, so the gates come from a fixed process-wide pool; two
// records that share a gate only see each other's wake-ups.
struct ClientFileTransferGate {
    std::mutex mutex;
    std::condition_variable changed;
};
ClientFileTransferGate &ClientFileTransferGateOf(const ClientFileTransfer *record);

// Path of the received file: the connection's directory, "//" and the file
// name in decimal. False when the directory is empty or unterminated.
inline constexpr std::size_t kFilePathSize = 250 + 2 + 5 + 1;  // directory, "//", 65535, NUL
bool ClientFilePath(const ClientServerSettings &settings, u16 fileName, char *path);

// Back-ends of KalvorGetFile and KalvorListDirectory (caller's thread; on
// the connection's own link task, out of a callback, refused with
// APP_ERRORVALUE_INVALID_STATE).
i16 eClientGetFile(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress, u16 u16FileName,
                   i16 *pi16ErrorValue);
i16 eClientListDirectory(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                         i16 *pi16ErrorValue);
i16 eClientSendFileRequest(SCLClientParameters *psSCLClientParameters, u16 u16Connection, u16 u16FileName,
                           u32 u32IOA, const PointAddress *psPointAddress, i16 *pi16ErrorValue);
i16 eClientSendDirectoryRequest(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                const PointAddress *psPointAddress, i16 *pi16ErrorValue);

// Builds one F_SC_NA_1 or F_AF_NA_1 and sends it on the connection (either
// thread).
i16 eClientEncodeFileCommand(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                             const kalvor::file::FileCommand &command, i16 *pi16ErrorValue);

// Receive handlers (link task). `objects` points at the first information
// object, `length` octets of them were received.
void ClientFileReadyReceived(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                             const kalvor::AsduHeader &header, const u8 *objects, std::size_t length);
void ClientSectionReadyReceived(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                const kalvor::AsduHeader &header, const u8 *objects, std::size_t length);
void ClientSegmentReceived(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                           const kalvor::AsduHeader &header, const u8 *objects, std::size_t length);
void ClientLastSectionReceived(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                               const kalvor::AsduHeader &header, const u8 *objects, std::size_t length);
// An F_SC_NA_1 that came back: the mirror of the transfer's last call or of
// the directory call. Refused (P/N set, or a cause 44..47), it ends what it
// mirrors with the refusal; anything else is left alone.
void ClientFileCallAnswered(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                            const kalvor::AsduHeader &header, const u8 *objects, std::size_t length);
// True when the directory was passed on (or file transfer is off for the
// connection); false when it could not be read or stored, did not carry
// exactly the entries it says, or came as a refusal (P/N set or a cause
// 44..47); the first such answer of its station decides a directory call
// waiting on the connection.
bool ClientFileDirectoryReceived(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                 const kalvor::AsduHeader &header, const u8 *objects, std::size_t length);

// The connection went down: its transfer ends with FILE_RESULT_LINK_LOST
// (its file deleted), and every wait on the connection's record that began
// before sees the loss. Called as the link-up flag drops, with the engine
// block's status lock held, so before the connection can come up again.
void ClientFileLinkLost(SCLClientParameters *psSCLClientParameters, u16 u16Connection);

// The transfer's own file (r.sFile, named r.ai8PartPath: the final name,
// ".part." and a random tail), on the link task or the caller's thread with
// the record's gate held. Each returns a ClientFileResult: FILE_RESULT_NONE
// when it worked.
u32 ClientFileCreatePart(const ClientServerSettings &settings, ClientFileTransfer &r);  // new, empty, open
u32 ClientFileAppendPart(ClientFileTransfer &r, const u8 *data, u8 length);
// What the file holds from octet `from` on: how many octets and their sum.
u32 ClientFileSumPart(ClientFileTransfer &r, u32 from, u32 *octets, u8 *sum);
// To the disk, closed and renamed over the final name; on failure deleted.
u32 ClientFileCommitPart(const ClientServerSettings &settings, ClientFileTransfer &r);
void ClientFileDropPart(ClientFileTransfer &r);  // closed and deleted, if there

// Test seam: runs on the caller's thread, outside the gate, after each
// slice of a file or directory wait that ended without news; it may hold
// the thread there. Empty removes it.
using ClientFileWaitSliceHook = std::function<void(u16 connection)>;
void ClientSetFileWaitSliceHookForTest(ClientFileWaitSliceHook hook);
// Test seam: runs on the link task, outside the gate, before an
// acknowledgement of the transfer is sent; it may hold the task there.
using ClientFileAckHook = std::function<void(u16 connection, u8 qualifier)>;
void ClientSetFileAckHookForTest(ClientFileAckHook hook);
