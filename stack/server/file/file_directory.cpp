// The directory of served files: one F_DR_TA_1 per file that can be served,
// the last one marked, or one empty-directory answer. Threads: see
// file_service.h.
#include <cstdio>
#include <cstring>

#include "kalvor/tgt_core.h"
#include "platform/file/served_file.h"
#include "protocol/server_file_codec.h"
#include "server/data/event_ring.h"
#include "server/file/file_queue.h"
#include "server/file/file_service.h"
#include "server/link/link_access.h"

using namespace kalvor::file;
using namespace sfile;

namespace {

constexpr u16 kDefaultFilesListed = 25;

// Only a file the select would serve is listed: a canonical decimal name,
// and a length whose sections can each be named.
bool Served(const TgtDirectoryEntry &e, u16 *fileName) {
    return e.u8Valid && e.u32FileSize <= kServerMaxServedFileLength && ParseServedFileName(e.ai8FileName, fileName);
}

// The answer that tells the controlling station there is nothing to list.
i16 QueueEmpty(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    request->u32TypeId = F_DR_TA_1;
    request->u8FileReady = 1;
    request->u8FileLast = 0;
    return QueueAnswer(b, c, COT_REQUEST, *request, value);
}

}  // namespace

void ServerEncodeFileTime(SCLServerParameters *b, u16 c, const SETTime *t, ServerDecodedAsdu *request) {
    u8 *o = request->au8TimeTag;
    const u16 ms = static_cast<u16>(t->u8Seconds * 1000u + t->u16MilliSeconds);
    o[0] = static_cast<u8>(ms);
    o[1] = static_cast<u8>(ms >> 8);
    o[2] = static_cast<u8>(t->u8Minute & 0x3F);
    if (slink::Link(b, c).u8ClockInvalid.load()) o[2] |= 0x80;
    o[3] = static_cast<u8>(t->u8Hour & 0x1F);
    if (t->i8DSTTime > 0) o[3] |= 0x80;
    o[4] = static_cast<u8>(((t->u8Weekday & 7) << 5) | (t->u8Day & 0x1F));
    o[5] = static_cast<u8>(t->u8Month & 0x0F);
    o[6] = static_cast<u8>((t->u16Year % 100) & 0x7F);
}

i16 eServerFileDirectory(SCLServerParameters *b, u16 c, ServerDecodedAsdu *request, i16 *value) {
    request->u8FileReady = 0;
    request->u8FileLast = 0;
    request->u8RawLength = 0;
    // Read from the configuration, never written back: other tasks read it.
    const u16 configured = slink::Config(b).u16MaxFilesInDirectory;
    const u16 most = configured ? configured : kDefaultFilesListed;
    TgtErrorRecord error{};
    auto *entries = static_cast<TgtDirectoryEntry *>(TgtAllocMem(most, sizeof(TgtDirectoryEntry), &error));
    if (!entries) {
        *value = APP_ERRORVALUE_NO_MEMORY;
        return APP_ERROR_INITIALIZE;
    }
    TgtDirectoryListing listing{};
    listing.u16MaxEntries = most;
    listing.psEntries = entries;
    i16 listValue = 0;
    const i16 listed = tgt::file::ListRegularNoFollow(slink::Config(b).ai8FileDirectory, &listing, &listValue);
    // A file whose status could not be read is left out and the others are
    // listed; a directory that cannot be read at all lists nothing.
    if (listed != EC_NONE) {
        std::printf("\n File directory listing failed: %d", static_cast<int>(listValue));
    }
    const u16 found = listing.u16EntriesFound;
    std::printf("\n File Count: %u", static_cast<unsigned>(found));
    std::fflush(stdout);

    u32 served = 0;
    u16 name = 0;
    for (u16 i = 0; i < found; ++i)
        if (Served(entries[i], &name)) ++served;

    i16 code = EC_NONE;
    if (served == 0) {
        // Nothing to serve: an answer the controlling station can finish on.
        code = QueueEmpty(b, c, request, value);
    } else {
        // The files as listed now go out one entry at a time, as the client
        // takes them: a directory is never cut to fit a ring.
        ServerAnswer answer{};
        answer.u8Kind = SERVER_ANSWER_DIRECTORY;
        answer.sRequest = *request;
        answer.sRequest.u32TypeId = F_DR_TA_1;
        answer.psItems = static_cast<ServerDirectoryItem *>(TgtAllocMem(served, sizeof(ServerDirectoryItem), nullptr));
        if (!answer.psItems) {
            TgtFreeMem(entries, nullptr);
            *value = APP_ERRORVALUE_NO_MEMORY;
            return APP_ERROR_INITIALIZE;
        }
        for (u16 i = 0; i < found; ++i) {
            if (!Served(entries[i], &name)) continue;
            ServerDirectoryItem &item = answer.psItems[answer.u32Items++];
            item.u16FileName = name;
            item.u32FileLength = entries[i].u32FileSize;
            ServerEncodeFileTime(b, c, &entries[i].sModificationTime, request);
            std::memcpy(item.au8Time, request->au8TimeTag, sizeof item.au8Time);
        }
        code = eServerQueueAnswer(b, c, SERVER_RING_RESPONSES, &answer, value);
    }
    TgtFreeMem(entries, nullptr);
    return code;
}
