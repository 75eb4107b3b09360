// The transfer of one selected file: select, section ready, the segments of
// a section with its checksum, the file's end, and the acknowledgements.
// Threads: see file_service.h.
#include <cstdio>
#include <cstring>

#include "platform/file/served_file.h"
#include "protocol/server_file_codec.h"
#include "server/file/file_queue.h"
#include "server/file/file_service.h"
#include "server/link/link_access.h"

using namespace kalvor::file;
using namespace sfile;

namespace {

constexpr u8 kQualifierKind = 0x0F;  // AFQ and SCQ: the kind, without the error cause

// Ends the transfer of the selected file on this side: nothing more can be
// sent of it until it is selected again.
void Abandon(ServerFileTransfer &r) {
    CloseFile(r);
    r.u8LastSection = 0;
    r.u32SectionLength = 0;
}

// F_LS_NA_1 of the current section or of the file.
i16 QueueLastSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, u8 section, bool last, bool ready,
                     u8 checksum, i16 *value) {
    const ServerFileTransfer &r = Record(b, c);
    request->u32TypeId = F_LS_NA_1;
    request->u16Nof = r.u16FileName;
    request->u8Nos = section;
    request->u8FileLast = last ? 1 : 0;
    request->u8FileReady = ready ? 1 : 0;
    request->u8FileChecksum = checksum;
    request->u8RawLength = 0;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

// The file cannot be read on as it was selected (it shrank, or a read or a
// positioning failed): the transfer ends with deactivation, so no section
// of it passes as whole.
i16 AbortFile(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileTransfer &r = Record(b, c);
    std::printf("\n File %u can no longer be read: transfer ended", static_cast<unsigned>(r.u16FileName));
    std::fflush(stdout);
    Abandon(r);
    return QueueLastSection(b, c, request, r.u8SectionName, true, false, 0, value);
}

}  // namespace

i16 eServerFileRequest(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    if (!b || !b->psFileTransfer || !b->psServerConfig || c >= slink::ConnectionCount(b)) return EC_NONE;
    if (request->u32TypeId == F_SC_NA_1) return eServerFileCallSelect(b, c, request, value);
    if (request->u32TypeId == F_AF_NA_1) return eServerFileAck(b, c, request, value);
    return EC_NONE;
}

i16 eServerFileCallSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    if (request->u32Cot == COT_REQUEST) return eServerFileDirectory(b, c, request, value);
    if (request->u32Cot != COT_FILE_TRANSFER) return EC_NONE;
    switch (request->u32Scq) {
    case kScqRequestFile: return eServerQueueSectionReady(b, c, request, value);
    case kScqRequestSection: return eServerFileSendSection(b, c, request, value);
    default:
        // Select, and every other qualifier (deactivate, delete, select
        // section, error causes): the file is selected afresh; nothing is
        // ever deleted.
        return eServerFileSelect(b, c, request, value);
    }
}

i16 eServerFileAck(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileTransfer &r = Record(b, c);
    switch (request->u8Afq & kQualifierKind) {
    case kAfqSectionPositive:
        return r.u8LastSection ? eServerQueueLastSection(b, c, request, value)
                               : eServerQueueSectionReady(b, c, request, value);
    case kAfqSectionNegative:
        // The section may be asked for again.
        r.u8LastSection = 0;
        return EC_NONE;
    case kAfqFilePositive:
    case kAfqFileNegative:
        CloseFile(r);
        return EC_NONE;
    default:
        return EC_NONE;
    }
}

i16 eServerFileSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileTransfer &r = Record(b, c);
    request->u8FileReady = 0;
    request->u8FileLast = 0;
    request->u32FileLength = 0;
    CloseFile(r);
    const TgtFileRecord closed = r.sFile;
    r = ServerFileTransfer{};
    r.sFile = closed;
    r.u16FileName = request->u16Nof;
    r.u8SectionName = request->u8Nos;
    // The file is named by NOF alone: the object address the controlling
    // station gives is echoed, not checked (no file of this server sits at
    // an address of its own).
    std::snprintf(r.ai8Path, sizeof r.ai8Path, "%u", static_cast<unsigned>(r.u16FileName));
    r.sFile.pcFilePath = r.ai8Path;
    r.sFile.pcMode = "rb";
    u64 size = 0;
    i16 openValue = 0;
    if (tgt::file::OpenRegularIn(slink::Config(b).ai8FileDirectory, r.ai8Path, &r.sFile, &size, &openValue) ==
        EC_NONE) {
        if (size <= kMaxFileLength) {
            r.u32FileLength = static_cast<u32>(size);
            request->u32FileLength = r.u32FileLength;
            request->u8FileReady = 1;
        } else {
            CloseFile(r);
        }
    }
    return eServerQueueFileReady(b, c, request, value);
}

i16 eServerQueueFileReady(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    request->u32TypeId = F_FR_NA_1;
    request->u8RawLength = 0;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

i16 eServerQueueSectionReady(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileTransfer &r = Record(b, c);
    request->u32TypeId = F_SR_NA_1;
    request->u8RawLength = 0;
    request->u8FileLast = 0;
    if (!r.sFile.psFile) {
        // No file selected, or its transfer ended: nothing to announce.
        request->u32FileLength = 0;
        request->u8FileReady = 0;
        return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
    }
    if (r.u32FileLength != r.u32Offset) ++r.u8SectionName;
    const u32 left = r.u32FileLength - r.u32Offset;
    r.u32SectionLength = left < kMaxSectionLength ? left : kMaxSectionLength;
    r.u32SectionStart = r.u32Offset;
    r.u8SectionStartChecksum = r.u8FileChecksum;
    request->u32FileLength = r.u32SectionLength;
    request->u16Nof = r.u16FileName;
    request->u8Nos = r.u8SectionName;
    request->u8FileReady = 1;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

i16 eServerFileSendSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileTransfer &r = Record(b, c);
    if (!r.sFile.psFile) {
        // Nothing selected to send from: the transfer is over.
        return QueueLastSection(b, c, request, request->u8Nos, true, false, 0, value);
    }
    // The section announced last, from its start: asked for again, it goes
    // again as it went the first time.
    i16 ignored = 0;
    if (TgtFileSeek(&r.sFile, static_cast<i32>(r.u32SectionStart), &ignored) != EC_NONE)
        return AbortFile(b, c, request, value);
    r.u32Offset = r.u32SectionStart;
    r.u8FileChecksum = r.u8SectionStartChecksum;
    r.u8SectionChecksum = 0;
    r.u8LastSection = 0;
    request->u8FileReady = 0;
    i16 code = EC_NONE;
    bool queued = true;
    u32 done = 0;
    while (done < r.u32SectionLength && queued) {
        const u32 left = r.u32SectionLength - done;
        const u8 size = static_cast<u8>(left < kMaxSegmentLength ? left : kMaxSegmentLength);
        std::memset(request->au8Raw, 0, sizeof request->au8Raw);
        TgtFileBuffer buffer{};
        buffer.pvBuffer = request->au8Raw;
        buffer.u32ElementSize = 1;
        buffer.u32ElementCount = size;
        TgtFileRead(&r.sFile, &buffer, &ignored);
        // A short read is a file that shrank or failed: its zero fill would
        // pass every checksum, so the section never goes out as whole.
        if (buffer.u32ElementsTransferred != size) return AbortFile(b, c, request, value);
        for (u8 i = 0; i < size; ++i) {
            r.u8SectionChecksum = static_cast<u8>(r.u8SectionChecksum + request->au8Raw[i]);
            r.u8FileChecksum = static_cast<u8>(r.u8FileChecksum + request->au8Raw[i]);
        }
        r.u32Offset += size;
        done += size;
        request->u32TypeId = F_SG_NA_1;
        request->u16Nof = r.u16FileName;
        request->u8Nos = r.u8SectionName;
        request->u32FileLength = size;
        request->u8RawLength = size;
        code = QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
        queued = code == EC_NONE;
    }
    request->u8FileReady = queued ? 1 : 0;
    i16 lastValue = 0;
    const i16 last = eServerQueueLastSegment(b, c, request, &lastValue);
    if (queued && r.u32Offset == r.u32FileLength) r.u8LastSection = 1;
    if (code != EC_NONE) return code;
    if (last != EC_NONE) *value = lastValue;
    return last;
}

i16 eServerQueueLastSegment(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    const ServerFileTransfer &r = Record(b, c);
    return QueueLastSection(b, c, request, r.u8SectionName, false, request->u8FileReady != 0, r.u8SectionChecksum,
                            value);
}

i16 eServerQueueLastSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileTransfer &r = Record(b, c);
    r.u8SectionName = 0;
    // Every octet went out: the file is no longer needed.
    CloseFile(r);
    return QueueLastSection(b, c, request, 0, true, r.u8LastSection != 0, r.u8FileChecksum, value);
}
