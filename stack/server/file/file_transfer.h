// The file-transfer state of one server connection. One zeroed record per
// connection is built with the configuration; a lost connection keeps it,
// only a new select starts it afresh. Owned by that connection's link task.
#pragma once

#include "kalvor/kalvor_types.h"
#include "kalvor/tgt_file.h"

// Room for the name of a served file (at most five digits).
inline constexpr u16 kServerFilePathSize = 248;

struct ServerFileTransfer {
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
    // the next select, an abort or the unload: the octets served are those
    // of the file that was selected, whatever happens to its name meanwhile.
    TgtFileRecord sFile;
    char ai8Path[kServerFilePathSize];  // the file's name in the directory
};
