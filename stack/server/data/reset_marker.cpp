// Reset marker files: read, reported and set.
#include "server/data/reset_marker.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kalvor/kalvor_errors.h"
#include "platform/file/small_file.h"

namespace {

constexpr u8 kOwed = 0x01;
constexpr u8 kReported = 0x00;
// The reset flag is the eleventh and last octet. Octets 7 to 9 keep what was read when the marker
// is reported, and are zero when it is set.
constexpr u8 kFlagOctet = 10;

// One lock for the whole process covers every marker, so a report's read and rewrite cannot
// interleave with a set of the same address.
std::mutex gMarkerMutex;

// "RIR104" and 0x00 head every marker written here.
void WriteHead(u8 *record) {
    std::memcpy(record, "RIR104", 6);
    record[6] = 0x00;
}

}  // namespace

// Common address 5 gives "RESET_FILE_NAME5". The largest u16 still fits the 32 characters.
void ServerResetMarkerName(u16 ca, char (&name)[32]) { std::snprintf(name, sizeof name, "RESET_FILE_NAME%u", ca); }

bool ServerResetMarkerOwed(u16 ca) {
    char name[32];
    ServerResetMarkerName(ca, name);
    std::lock_guard<std::mutex> lock(gMarkerMutex);
    i16 value = 0;
    // The creation result is not checked. An empty file reads with length 0 and so counts as not
    // owed.
    tgt::file::CreateEmptyIfMissing(name, &value);
    u8 record[kServerResetMarkerSize] = {};
    std::size_t length = 0;
    if (tgt::file::ReadRegular(name, record, sizeof record, &length, &value) != EC_NONE) return false;
    return length == kServerResetMarkerSize && record[kFlagOctet] == kOwed;
}

void ServerResetMarkerReported(u16 ca) {
    char name[32];
    ServerResetMarkerName(ca, name);
    std::lock_guard<std::mutex> lock(gMarkerMutex);
    u8 record[kServerResetMarkerSize] = {};
    std::size_t length = 0;
    i16 value = 0;
    // Only a full eleven-octet marker still flagged as owed is rewritten. A missing, short or
    // already reported marker is left as it is.
    if (tgt::file::ReadRegular(name, record, sizeof record, &length, &value) != EC_NONE ||
        length != kServerResetMarkerSize || record[kFlagOctet] != kOwed)
        return;
    WriteHead(record);
    record[kFlagOctet] = kReported;
    tgt::file::ReplaceWhole(name, record, sizeof record, &value);
}

i16 eServerResetMarkerSet(u16 ca, i16 *pi16ErrorValue) {
    char name[32];
    ServerResetMarkerName(ca, name);
    u8 record[kServerResetMarkerSize] = {};
    WriteHead(record);
    record[kFlagOctet] = kOwed;
    // The record is built before the lock is taken, since only the file replace must be
    // serialised. Nothing is read first.
    std::lock_guard<std::mutex> lock(gMarkerMutex);
    return tgt::file::ReplaceWhole(name, record, sizeof record, pi16ErrorValue);
}
