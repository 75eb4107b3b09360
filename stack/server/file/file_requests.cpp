// The transfer of one selected file: select, section ready, the segments of
// a section with its checksum, the file's end, the acknowledgements and the
// deactivate. Each common address of a connection has a transfer of its own;
// a request or acknowledgement acts only on the transfer of the file it
// names, at the step that transfer has reached, and anything else is
// refused on the wire with the transfer left as it was. Threads: see
// file_service.h.
#include <cstdio>
#include <cstring>

#include "platform/file/served_file.h"
#include "protocol/server_file_codec.h"
#include "server/command/command_handlers.h"
#include "server/file/file_queue.h"
#include "server/file/file_service.h"
#include "server/link/link_access.h"

using namespace kalvor::file;
using namespace sfile;

namespace {

constexpr u8 kQualifierKind = 0x0F;  // AFQ: the kind, without the error cause

// The transfer of the common address the request names on its connection;
// null for an address the server does not answer to (the decoder refuses
// those before they come here).
ServerFileSession *SessionOf(SCLServerParameters *b, u16 c, const ServerDecodedAsdu &request) {
    const ServerConfig &config = slink::Config(b);
    for (u8 i = 0; i < config.u8CommonAddressCount && i < kServerFileCommonAddresses; ++i)
        if (config.au16CommonAddress[i] == request.u16CommonAddress) return &Record(b, c).asSession[i];
    return nullptr;
}

// The transfer, when it is one of the file the request names.
ServerFileSession *Named(SCLServerParameters *b, u16 c, const ServerDecodedAsdu &request) {
    ServerFileSession *s = SessionOf(b, c, request);
    return s && s->u8Step != SERVER_FILE_NONE && s->u16FileName == request.u16Nof ? s : nullptr;
}

// The transfer of the named file with the named section at this step.
ServerFileSession *AtSection(SCLServerParameters *b, u16 c, const ServerDecodedAsdu &request, u8 step) {
    ServerFileSession *s = Named(b, c, request);
    return s && s->u8Step == step && s->u8SectionName == request.u8Nos ? s : nullptr;
}

// Ends the transfer on this side: nothing more can be sent of the file until
// it is selected again.
void Abandon(ServerFileSession &r, u8 step) {
    CloseFile(r);
    r.u8Step = step;
    r.u8LastSection = 0;
    r.u32SectionLength = 0;
}

void PrintRefusal(const ServerDecodedAsdu &request, const char *what) {
    std::printf("\n File %u of common address %u: %s refused", static_cast<unsigned>(request.u16Nof),
                static_cast<unsigned>(request.u16CommonAddress), what);
    std::fflush(stdout);
}

// The refusals, each naming what the request named, so that the controlling
// station matches it to its request: a negative file ready (select,
// deactivate, a qualifier not carried out, a file acknowledgement) ...
i16 RefuseFile(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, const char *what, i16 *value) {
    PrintRefusal(*request, what);
    request->u8FileReady = 0;
    request->u8FileLast = 0;
    request->u32FileLength = 0;
    return eServerQueueFileReady(b, c, request, value);
}

// ... a negative section ready (a request of the file, a section
// acknowledgement) ...
i16 RefuseSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, const char *what, i16 *value) {
    PrintRefusal(*request, what);
    request->u32TypeId = F_SR_NA_1;
    request->u32FileLength = 0;
    request->u8FileReady = 0;
    request->u8FileLast = 0;
    request->u8RawLength = 0;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

// F_LS_NA_1 of a section or of the file, under the request's address.
i16 QueueLastSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, u16 file, u8 section, bool last,
                     bool ready, u8 checksum, i16 *value) {
    request->u32TypeId = F_LS_NA_1;
    request->u16Nof = file;
    request->u8Nos = section;
    request->u8FileLast = last ? 1 : 0;
    request->u8FileReady = ready ? 1 : 0;
    request->u8FileChecksum = checksum;
    request->u8RawLength = 0;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

// The named file's transfer goes on: a step of it is still due (the file's
// end sent counts, its acknowledgement being due).
bool Going(const ServerFileSession *s) {
    return s && (s->u8Step == SERVER_FILE_SELECTED || s->u8Step == SERVER_FILE_SECTION_READY ||
                 s->u8Step == SERVER_FILE_SECTION_SENT || s->u8Step == SERVER_FILE_END_SENT);
}

// ... and a section or file transfer with deactivation (a request of a
// section): of the section while the named file's transfer goes on, of the
// file only when it has none (never begun, or ended).
i16 RefuseSectionRequest(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    const bool going = Going(Named(b, c, *request));
    PrintRefusal(*request, "request of a section");
    return QueueLastSection(b, c, request, request->u16Nof, request->u8Nos, !going, false, 0, value);
}

// F_SR_NA_1 of the transfer's current section.
i16 AnnounceSection(SCLServerParameters *b, u16 c, const ServerFileSession &r, ServerDecodedAsdu *request,
                    i16 *value) {
    request->u32TypeId = F_SR_NA_1;
    request->u8RawLength = 0;
    request->u8FileLast = 0;
    request->u32FileLength = r.u32SectionLength;
    request->u16Nof = r.u16FileName;
    request->u8Nos = r.u8SectionName;
    request->u8FileReady = 1;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

// The file cannot be read on as it was selected (it shrank, or a read or a
// positioning failed): the transfer ends with deactivation, so no section
// of it passes as whole.
i16 AbortFile(SCLServerParameters *b, u16 c, ServerFileSession &r, ServerDecodedAsdu *request, i16 *value) {
    std::printf("\n File %u can no longer be read: transfer ended", static_cast<unsigned>(r.u16FileName));
    std::fflush(stdout);
    Abandon(r, SERVER_FILE_ABORTED);
    return QueueLastSection(b, c, request, r.u16FileName, r.u8SectionName, true, false, 0, value);
}

}  // namespace

i16 eServerFileRequest(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    if (!b || !b->psFileTransfer || !b->psServerConfig || c >= slink::ConnectionCount(b)) return EC_NONE;
    if (request->u32TypeId == F_SC_NA_1) return eServerFileCallSelect(b, c, request, value);
    if (request->u32TypeId == F_AF_NA_1) return eServerFileAck(b, c, request, value);
    return EC_NONE;
}

void ServerEndFileTransfers(SCLServerParameters *b, u16 c) {
    if (!b || !b->psFileTransfer || !b->psServerConfig || c >= slink::ConnectionCount(b)) return;
    ServerFileTransfer &t = Record(b, c);
    ServerCloseFileTransfers(t);
    for (ServerFileSession &r : t.asSession) r = ServerFileSession{};
}

i16 eServerFileCallSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    if (request->u32Cot == COT_REQUEST) return eServerFileDirectory(b, c, request, value);
    if (request->u32Cot != COT_FILE_TRANSFER) return eServerRespondUnknownCot(b, c, request, value);
    switch (request->u32Scq) {
    case kScqSelectFile: return eServerFileSelect(b, c, request, value);
    case kScqDeactivateFile: return eServerFileDeactivate(b, c, request, value);
    case kScqRequestFile: {
        ServerFileSession *s = Named(b, c, *request);
        if (s && s->u8Step == SERVER_FILE_SELECTED) return eServerQueueSectionReady(b, c, request, value);
        // Asked for again before any of the section went: announced again.
        if (s && s->u8Step == SERVER_FILE_SECTION_READY) return AnnounceSection(b, c, *s, request, value);
        return RefuseSection(b, c, request, "request of the file", value);
    }
    case kScqRequestSection:
        // The section announced last, and again while its acknowledgement
        // is due.
        if (AtSection(b, c, *request, SERVER_FILE_SECTION_READY) || AtSection(b, c, *request, SERVER_FILE_SECTION_SENT))
            return eServerFileSendSection(b, c, request, value);
        return RefuseSectionRequest(b, c, request, value);
    case kScqDeleteFile:
        // Nothing is ever deleted: the file stays, and so does its transfer.
        return RefuseFile(b, c, request, "delete", value);
    default:
        // Select or deactivate of a section, error causes: not served.
        return RefuseFile(b, c, request, "qualifier", value);
    }
}

i16 eServerFileAck(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    if (request->u32Cot != COT_FILE_TRANSFER) return eServerRespondUnknownCot(b, c, request, value);
    switch (request->u8Afq & kQualifierKind) {
    case kAfqSectionPositive:
        if (ServerFileSession *s = AtSection(b, c, *request, SERVER_FILE_SECTION_SENT))
            return s->u8LastSection ? eServerQueueLastSection(b, c, request, value)
                                    : eServerQueueSectionReady(b, c, request, value);
        return RefuseSection(b, c, request, "acknowledgement of a section", value);
    case kAfqSectionNegative:
        if (ServerFileSession *s = AtSection(b, c, *request, SERVER_FILE_SECTION_SENT)) {
            // The section may be asked for again; it is not acknowledged.
            s->u8LastSection = 0;
            s->u8Step = SERVER_FILE_SECTION_READY;
            return EC_NONE;
        }
        return RefuseSection(b, c, request, "negative acknowledgement of a section", value);
    case kAfqFilePositive:
        if (ServerFileSession *s = Named(b, c, *request); s && s->u8Step == SERVER_FILE_END_SENT) {
            Abandon(*s, SERVER_FILE_NONE);
            return EC_NONE;
        }
        return RefuseFile(b, c, request, "acknowledgement of the file", value);
    case kAfqFileNegative:
        // The controlling station ends the transfer, wherever it stands.
        if (ServerFileSession *s = Named(b, c, *request)) {
            Abandon(*s, SERVER_FILE_NONE);
            return EC_NONE;
        }
        return RefuseFile(b, c, request, "negative acknowledgement of the file", value);
    default:
        return RefuseFile(b, c, request, "acknowledgement", value);
    }
}

i16 eServerFileSelect(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    request->u8FileReady = 0;
    request->u8FileLast = 0;
    request->u32FileLength = 0;
    ServerFileSession *s = SessionOf(b, c, *request);
    if (!s) return eServerQueueFileReady(b, c, request, value);
    // A select starts its common address's transfer afresh: the station
    // gave up the one it had, if any.
    ServerFileSession &r = *s;
    CloseFile(r);
    r = ServerFileSession{};
    r.u16FileName = request->u16Nof;
    // Sections are named from 1 on, whatever NOS the select carried: a name
    // counted on from it would wrap into 0, the file's end.
    r.u8SectionName = 0;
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
        if (size <= kServerMaxServedFileLength) {
            r.u32FileLength = static_cast<u32>(size);
            r.u8Step = SERVER_FILE_SELECTED;
            request->u32FileLength = r.u32FileLength;
            request->u8FileReady = 1;
        } else {
            CloseFile(r);
        }
    }
    return eServerQueueFileReady(b, c, request, value);
}

i16 eServerFileDeactivate(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileSession *s = Named(b, c, *request);
    // A transfer this side ended is over already: nothing is deactivated.
    if (!Going(s)) return RefuseFile(b, c, request, "deactivate", value);
    // Confirmed once the transfer it names is over.
    Abandon(*s, SERVER_FILE_NONE);
    request->u32FileLength = s->u32FileLength;
    request->u8FileReady = 1;
    request->u8FileLast = 0;
    return eServerQueueFileReady(b, c, request, value);
}

i16 eServerQueueFileReady(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    request->u32TypeId = F_FR_NA_1;
    request->u8RawLength = 0;
    return QueueAnswer(b, c, COT_FILE_TRANSFER, *request, value);
}

i16 eServerQueueSectionReady(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileSession *s = Named(b, c, *request);
    if (!s || !s->sFile.psFile) return RefuseSection(b, c, request, "request of the file", value);
    ServerFileSession &r = *s;
    // The next name: the file's length bounds its sections to 255 (a file
    // of no octets has one, section 1, of no octets).
    ++r.u8SectionName;
    const u32 left = r.u32FileLength - r.u32Offset;
    r.u32SectionLength = left < kMaxSectionLength ? left : kMaxSectionLength;
    r.u32SectionStart = r.u32Offset;
    r.u8SectionStartChecksum = r.u8FileChecksum;
    r.u8Step = SERVER_FILE_SECTION_READY;
    return AnnounceSection(b, c, r, request, value);
}

i16 eServerFileSendSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileSession *s = Named(b, c, *request);
    if (!s || !s->sFile.psFile) return RefuseSectionRequest(b, c, request, value);
    ServerFileSession &r = *s;
    // The section announced last, from its start: asked for again, it goes
    // again as it went the first time.
    i16 ignored = 0;
    if (TgtFileSeek(&r.sFile, static_cast<i32>(r.u32SectionStart), &ignored) != EC_NONE)
        return AbortFile(b, c, r, request, value);
    r.u32Offset = r.u32SectionStart;
    r.u8FileChecksum = r.u8SectionStartChecksum;
    r.u8SectionChecksum = 0;
    r.u8LastSection = 0;
    // Until every segment is queued, the section is not whole: it may only
    // be asked for again.
    r.u8Step = SERVER_FILE_SECTION_READY;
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
        if (buffer.u32ElementsTransferred != size) return AbortFile(b, c, r, request, value);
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
    if (queued && last == EC_NONE) {
        r.u8Step = SERVER_FILE_SECTION_SENT;
        if (r.u32Offset == r.u32FileLength) r.u8LastSection = 1;
    }
    if (code != EC_NONE) return code;
    if (last != EC_NONE) *value = lastValue;
    return last;
}

i16 eServerQueueLastSegment(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    const ServerFileSession *s = SessionOf(b, c, *request);
    if (!s) return EC_NONE;
    return QueueLastSection(b, c, request, s->u16FileName, s->u8SectionName, false, request->u8FileReady != 0,
                            s->u8SectionChecksum, value);
}

i16 eServerQueueLastSection(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    ServerFileSession *s = Named(b, c, *request);
    if (!s) return RefuseSection(b, c, request, "acknowledgement of a section", value);
    ServerFileSession &r = *s;
    const bool whole = r.u8LastSection != 0;
    r.u8SectionName = 0;
    // Every octet went out: the file is no longer needed; its
    // acknowledgement ends the transfer.
    Abandon(r, SERVER_FILE_END_SENT);
    return QueueLastSection(b, c, request, r.u16FileName, 0, true, whole, r.u8FileChecksum, value);
}
