// The file-transfer state of one server connection: one transfer per common
// address the server answers to, so that the stations behind one link each
// fetch their own file and no request of one station acts on another's. One
// zeroed record per connection is built with the configuration; a select on
// a common address starts that address's transfer afresh. A transfer
// belongs to the session that selected it: when the session ends (loss,
// close, STOPDT, a stop), its transfers end and their files are closed, so
// the next session starts with none. Owned by that connection's link task.
#pragma once

#include "kalvor/kalvor_records.h"
#include "kalvor/kalvor_types.h"
#include "kalvor/tgt_file.h"
#include "protocol/server_file_codec.h"

// The longest file served: as many sections of the largest size as one
// octet names (1 to 255; NOS 0 names the file's end), so that no two
// sections of a transfer share a name. A longer file is neither listed
// nor served.
inline constexpr u32 kServerMaxServedFileLength = 255u * kalvor::file::kMaxSectionLength;
static_assert(kServerMaxServedFileLength <= kalvor::file::kMaxFileLength, "a served length fits LOF");

// Room for the name of a served file (at most five digits).
inline constexpr u16 kServerFilePathSize = 248;
// One transfer for each common address a configuration can hold.
inline constexpr u8 kServerFileCommonAddresses =
    static_cast<u8>(sizeof(ServerConfig::au16CommonAddress) / sizeof(ServerConfig::au16CommonAddress[0]));

// Where a transfer stands: what the controlling station may ask next.
enum ServerFileStep : u8 {
    SERVER_FILE_NONE = 0,        // nothing selected, or the transfer ended
    SERVER_FILE_SELECTED,        // file ready sent; the file may be requested
    SERVER_FILE_SECTION_READY,   // section ready sent; the section may be requested
    SERVER_FILE_SECTION_SENT,    // the section's segments and end sent; its acknowledgement is due
    SERVER_FILE_END_SENT,        // the file's end sent; its acknowledgement is due
    SERVER_FILE_ABORTED,         // ended by this side with deactivation; the file is closed
};

// The transfer of one selected file for one common address.
struct ServerFileSession {
    u8 u8Step;               // ServerFileStep
    u8 u8LastSection;        // 1 once every octet of the file went into segments
    u16 u16FileName;         // NOF of the selected file
    u8 u8SectionName;        // NOS of the current section
    u32 u32FileLength;
    u32 u32SectionLength;    // at most 5000
    u32 u32Offset;           // next read position in the file
    u8 u8FileChecksum;       // sum modulo 256 of the file read so far
    u8 u8SectionChecksum;    // the same for the current section
    u32 u32SectionStart;     // file offset of the current section
    u8 u8SectionStartChecksum;  // file checksum before the current section
    // Open from a select that found the file until the file's end was sent,
    // the transfer was ended, the next select or the unload: the octets
    // served are those of the file that was selected, whatever happens to
    // its name meanwhile.
    TgtFileRecord sFile;
    char ai8Path[kServerFilePathSize];  // the file's name in the directory
};

// The file transfers of one connection.
struct ServerFileTransfer {
    // By the position of the common address in the configuration.
    ServerFileSession asSession[kServerFileCommonAddresses];
};

// Closes every file the connection holds open (the unload, a session's end).
inline void ServerCloseFileTransfers(ServerFileTransfer &t) {
    for (ServerFileSession &r : t.asSession) {
        if (!r.sFile.psFile) continue;
        i16 ignored = 0;
        TgtFileClose(&r.sFile, &ignored);
        r.sFile.psFile = nullptr;
    }
}
