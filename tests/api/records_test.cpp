// Byte images of the interface records as a separately built program sees
// them: each field, written alone into a zeroed record, must land at its
// offset, with its width, least significant octet first, and touch nothing
// else. Offset asserts alone miss a wrong width hidden by padding.
#include "kalvor/kalvor_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// One row of the table: a record type, a way to write one of its members into raw memory, and the
// octets that member is expected to occupy. The name is only a label for the failure trace.
struct FieldCase {
    const char *name;
    // sizeof the record. It is checked against the image buffer and against offset plus width, so
    // a row that points past its own record fails before anything is written.
    size_t recordSize;
    // Writes value into one member of a record laid over the memory at record. FIELD supplies it
    // as a captureless lambda, which converts to this plain function pointer.
    void (*set)(void *record, u64 value);
    // Expected octet offset of the member from the start of the record, counting through any
    // enclosing nested record or array element.
    size_t offset;
    // Expected octet count of the member. Through PatternFor it also picks the pattern written, so
    // it must equal the member's real size for the expected image to match.
    size_t width;
};

// A value whose octets are all non-zero and distinct, so a shifted or cut
// field shows.
u64 PatternFor(size_t width) {
    // Widths other than 1, 2 and 4 take the eight-octet pattern, which the table uses for its
    // pointer fields. Example: width 2 gives 0xA1B2, so the image must hold B2 at the offset and
    // A1 after it.
    switch (width) {
    case 1: return 0xA5;
    case 2: return 0xA1B2;
    case 4: return 0xA1B2C3D4;
    default: return 0xA1B2C3D4E5F60718ULL;
    }
}

// Builds a FieldCase whose name stringizes the record and member, such as "SETTime.u8Day". Because
// member is pasted after ->, it may be a nested path or an indexed array element. field is a
// reference, so decltype(field) is a reference type; remove_reference_t turns it into the plain
// member type the cast needs. Going through uintptr_t lets one u64 be stored into integer, data
// pointer and function pointer members alike. Integer members narrower than u64 keep only the
// pattern's low octets.
#define FIELD(Rec, member, off, width)                                       \
    FieldCase {                                                              \
        #Rec "." #member, sizeof(Rec),                                       \
            [](void *p, u64 v) {                                             \
                auto &field = static_cast<Rec *>(p)->member;                 \
                field = (std::remove_reference_t<decltype(field)>)(uintptr_t)v; \
            },                                                               \
            off, width                                                       \
    }

#if KALVOR_LP64
// Exists only on LP64 builds, because the offsets assume eight-octet pointers. An array gets rows
// for its first and last element so both ends are pinned. For example,
// DebugRecord.ai8ErrorMessage[0] at 28 and [509] at 537 = 28 + 509 put the next array, au8RxData,
// at 538, directly after it. Nested records are checked through a few members at their place
// inside the outer record.
const FieldCase kFields[] = {
    FIELD(SETTime, u8Day, 0, 1),
    FIELD(SETTime, u8Month, 1, 1),
    FIELD(SETTime, u16Year, 2, 2),
    FIELD(SETTime, u8Weekday, 4, 1),
    FIELD(SETTime, u8Hour, 5, 1),
    FIELD(SETTime, u8Minute, 6, 1),
    FIELD(SETTime, u8Seconds, 7, 1),
    FIELD(SETTime, u16MilliSeconds, 8, 2),
    FIELD(SETTime, u16MicroSeconds, 10, 2),
    FIELD(SETTime, i8DSTTime, 12, 1),

    FIELD(ErrorTextRequest, i16ErrorNumber, 0, 2),
    FIELD(ErrorTextRequest, pcErrorName, 8, 8),
    FIELD(ErrorTextRequest, pcErrorDescription, 16, 8),

    FIELD(StackCreateParams, u32AppFlag, 0, 4),
    FIELD(StackCreateParams, u32Options, 4, 4),
    FIELD(StackCreateParams, u16ObjectId, 8, 2),
    FIELD(StackCreateParams, pfnReadCallback, 16, 8),
    FIELD(StackCreateParams, pfnClockSyncCallback, 24, 8),
    FIELD(StackCreateParams, pfnUpdateCallback, 32, 8),
    FIELD(StackCreateParams, pfnSelectCallback, 40, 8),
    FIELD(StackCreateParams, pfnOperateCallback, 48, 8),
    FIELD(StackCreateParams, pfnCancelCallback, 56, 8),
    FIELD(StackCreateParams, pfnCounterInterrogationCallback, 64, 8),
    FIELD(StackCreateParams, pfnActTermCallback, 72, 8),
    FIELD(StackCreateParams, pfnDebugCallback, 80, 8),
    FIELD(StackCreateParams, pfnParameterActCallback, 88, 8),
    FIELD(StackCreateParams, pfnDirectoryCallback, 96, 8),
    FIELD(StackCreateParams, pfnClientStatusCallback, 104, 8),
    FIELD(StackCreateParams, pfnServerStatusCallback, 112, 8),

    FIELD(KalvorObject, u32State, 0, 4),
    FIELD(KalvorObject, sStackCreateParams.u32AppFlag, 8, 4),
    FIELD(KalvorObject, sStackCreateParams.pfnServerStatusCallback, 120, 8),
    FIELD(KalvorObject, psSCLClientParameters, 128, 8),
    FIELD(KalvorObject, psSCLServerParameters, 136, 8),
    FIELD(KalvorObject, u32Reserved, 144, 4),

    FIELD(StackConfig, sServerConfig.u8FileTransferEnable, 0, 1),
    FIELD(StackConfig, sServerConfig.u16MaxFilesInDirectory, 2, 2),
    FIELD(StackConfig, sServerConfig.u8DoubleTransmission, 4, 1),
    FIELD(StackConfig, sServerConfig.u8CommonAddressCount, 5, 1),
    FIELD(StackConfig, sServerConfig.u8TimeBase, 6, 1),
    FIELD(StackConfig, sServerConfig.u8MeasuredValueEvents, 7, 1),
    FIELD(StackConfig, sServerConfig.u8MeasuredValueInInterrogation, 8, 1),
    FIELD(StackConfig, sServerConfig.u8PeriodicMeasuredValues, 9, 1),
    FIELD(StackConfig, sServerConfig.u16ShortPulseTime, 10, 2),
    FIELD(StackConfig, sServerConfig.u16LongPulseTime, 12, 2),
    FIELD(StackConfig, sServerConfig.u8Direction, 14, 1),
    FIELD(StackConfig, sServerConfig.u16NoofConnection, 16, 2),
    FIELD(StackConfig, sServerConfig.u8InitialQuality, 18, 1),
    FIELD(StackConfig, sServerConfig.u8TimeTagChange, 19, 1),
    FIELD(StackConfig, sServerConfig.u32COTSize, 20, 4),
    FIELD(StackConfig, sServerConfig.u16NoofObject, 24, 2),
    FIELD(StackConfig, sServerConfig.u32DebugOptions, 28, 4),
    FIELD(StackConfig, sServerConfig.psObjectConfig, 32, 8),
    FIELD(StackConfig, sServerConfig.psServerConnectionSettings, 40, 8),
    FIELD(StackConfig, sServerConfig.ai8FileDirectory[0], 48, 1),
    FIELD(StackConfig, sServerConfig.ai8FileDirectory[247], 295, 1),
    FIELD(StackConfig, sServerConfig.au16CommonAddress[0], 296, 2),
    FIELD(StackConfig, sServerConfig.au16CommonAddress[4], 304, 2),
    FIELD(StackConfig, sClientConfig.u8AutoGenerate, 312, 1),
    FIELD(StackConfig, sClientConfig.u8Direction, 313, 1),
    FIELD(StackConfig, sClientConfig.u16NoofServer, 314, 2),
    FIELD(StackConfig, sClientConfig.u8TimeBase, 316, 1),
    FIELD(StackConfig, sClientConfig.u32DebugOptions, 320, 4),
    FIELD(StackConfig, sClientConfig.psClientServerSettings, 328, 8),
    FIELD(StackConfig, sClientConfig.ai8LocalIPAddress[0], 336, 1),
    FIELD(StackConfig, sClientConfig.ai8LocalIPAddress[15], 351, 1),

    FIELD(ClientServerSettings, u32ConnectionMode, 0, 4),
    FIELD(ClientServerSettings, u8CommonAddressCount, 4, 1),
    FIELD(ClientServerSettings, u8OriginatorAddress, 5, 1),
    FIELD(ClientServerSettings, u16KValue, 6, 2),
    FIELD(ClientServerSettings, u16WValue, 8, 2),
    FIELD(ClientServerSettings, u8T0, 10, 1),
    FIELD(ClientServerSettings, u8T1, 11, 1),
    FIELD(ClientServerSettings, u8T2, 12, 1),
    FIELD(ClientServerSettings, u16T3, 14, 2),
    FIELD(ClientServerSettings, au32PeriodicRequest[PERIODIC_STATION_INTERROGATION], 16, 4),
    FIELD(ClientServerSettings, au32PeriodicRequest[PERIODIC_COUNTER_INTERROGATION], 84, 4),
    FIELD(ClientServerSettings, au32PeriodicRequest[PERIODIC_CLOCK_SYNCHRONISATION], 104, 4),
    FIELD(ClientServerSettings, u32CommandTimeout, 108, 4),
    FIELD(ClientServerSettings, u32FileTransferTimeout, 112, 4),
    FIELD(ClientServerSettings, u8TerminationExpected, 116, 1),
    FIELD(ClientServerSettings, u16PortNumber, 118, 2),
    FIELD(ClientServerSettings, u8FileTransferEnable, 120, 1),
    FIELD(ClientServerSettings, u8TimeOnlyChange, 121, 1),
    FIELD(ClientServerSettings, u32COTSize, 124, 4),
    FIELD(ClientServerSettings, u16NoofObject, 128, 2),
    FIELD(ClientServerSettings, psObjectConfig, 136, 8),
    FIELD(ClientServerSettings, au16CommonAddress[0], 144, 2),
    FIELD(ClientServerSettings, au16CommonAddress[4], 152, 2),
    FIELD(ClientServerSettings, ai8ServerIPAddress[0], 154, 1),
    FIELD(ClientServerSettings, ai8ServerIPAddress[15], 169, 1),
    FIELD(ClientServerSettings, ai8FileDirectory[0], 170, 1),
    FIELD(ClientServerSettings, ai8FileDirectory[249], 419, 1),

    FIELD(ServerConnectionSettings, u16KValue, 0, 2),
    FIELD(ServerConnectionSettings, u16WValue, 2, 2),
    FIELD(ServerConnectionSettings, u8T0, 4, 1),
    FIELD(ServerConnectionSettings, u8T1, 5, 1),
    FIELD(ServerConnectionSettings, u8T2, 6, 1),
    FIELD(ServerConnectionSettings, u16T3, 8, 2),
    FIELD(ServerConnectionSettings, u16EventBufferSize, 10, 2),
    FIELD(ServerConnectionSettings, u32ClockSyncWatchdog, 12, 4),
    FIELD(ServerConnectionSettings, u8ActTermAfterExecute, 16, 1),
    FIELD(ServerConnectionSettings, u16PortNumber, 18, 2),
    FIELD(ServerConnectionSettings, u8Redundancy, 20, 1),
    FIELD(ServerConnectionSettings, u16RedundantPortNumber, 22, 2),
    FIELD(ServerConnectionSettings, ai8ServerIPAddress[0], 24, 1),
    FIELD(ServerConnectionSettings, ai8ClientIPAddress[0], 40, 1),
    FIELD(ServerConnectionSettings, ai8RedundantServerIPAddress[0], 56, 1),
    FIELD(ServerConnectionSettings, ai8RedundantClientIPAddress[15], 87, 1),

    FIELD(ObjectConfig, u32TypeId, 0, 4),
    FIELD(ObjectConfig, u32InterrogationGroup, 4, 4),
    FIELD(ObjectConfig, u32ControlModel, 8, 4),
    FIELD(ObjectConfig, u32KPA, 12, 4),
    FIELD(ObjectConfig, u32IOA, 16, 4),
    FIELD(ObjectConfig, u16Range, 20, 2),
    FIELD(ObjectConfig, u32SBOTimeout, 24, 4),
    FIELD(ObjectConfig, u16CommonAddress, 28, 2),
    FIELD(ObjectConfig, u32CyclicPeriod, 32, 4),
    FIELD(ObjectConfig, u32BackgroundPeriod, 36, 4),
    FIELD(ObjectConfig, au8Reserved[47], 87, 1),

    FIELD(PointAddress, u16PortNumber, 0, 2),
    FIELD(PointAddress, u16CommonAddress, 2, 2),
    FIELD(PointAddress, u32IOA, 4, 4),
    FIELD(PointAddress, u32TypeId, 8, 4),
    FIELD(PointAddress, u32Reserved, 12, 4),
    FIELD(PointAddress, ai8IPAddress[0], 16, 1),
    FIELD(PointAddress, ai8IPAddress[15], 31, 1),

    FIELD(PointValue, sTime.u16MilliSeconds, 8, 2),
    FIELD(PointValue, u16Quality, 14, 2),
    FIELD(PointValue, u32DataType, 16, 4),
    FIELD(PointValue, u32DataSize, 20, 4),
    FIELD(PointValue, u32TimeTagPresent, 24, 4),
    FIELD(PointValue, u16ElapsedTime, 28, 2),
    FIELD(PointValue, u8TimeTagInvalid, 30, 1),
    FIELD(PointValue, pvValue, 32, 8),

    FIELD(UpdateInfo, u32COT, 0, 4),
    FIELD(UpdateInfo, u32KPA, 4, 4),

    FIELD(WriteParams, u8OriginatorAddress, 0, 1),
    FIELD(WriteParams, u32Qualifier, 4, 4),
    FIELD(WriteParams, u8ResetQualifier, 8, 1),

    FIELD(CommandParams, u8OriginatorAddress, 0, 1),
    FIELD(CommandParams, u32Qualifier, 4, 4),
    FIELD(CommandParams, u32PulseDuration, 8, 4),

    FIELD(ParameterActParams, u8OriginatorAddress, 0, 1),
    FIELD(ParameterActParams, u8Qualifier, 1, 1),

    FIELD(DebugRecord, u32DebugType, 0, 4),
    FIELD(DebugRecord, i16ErrorCode, 4, 2),
    FIELD(DebugRecord, i16ErrorValue, 6, 2),
    FIELD(DebugRecord, u16RxCount, 8, 2),
    FIELD(DebugRecord, u16TxCount, 10, 2),
    FIELD(DebugRecord, u16PortNumber, 12, 2),
    FIELD(DebugRecord, sTime.u8Day, 14, 1),
    FIELD(DebugRecord, ai8ErrorMessage[0], 28, 1),
    FIELD(DebugRecord, ai8ErrorMessage[509], 537, 1),
    FIELD(DebugRecord, au8RxData[0], 538, 1),
    FIELD(DebugRecord, au8RxData[254], 792, 1),
    FIELD(DebugRecord, au8TxData[0], 793, 1),
    FIELD(DebugRecord, au8TxData[254], 1047, 1),
    FIELD(DebugRecord, ai8IPAddress[0], 1048, 1),
    FIELD(DebugRecord, ai8IPAddress[15], 1063, 1),

    FIELD(ConnectionStatus, u16PortNumber, 0, 2),
    FIELD(ConnectionStatus, u16CommonAddress, 2, 2),
    FIELD(ConnectionStatus, u32IOA, 4, 4),
    FIELD(ConnectionStatus, u32TypeId, 8, 4),
    FIELD(ConnectionStatus, ai8IPAddress[0], 16, 1),

    FIELD(ServerConnectionStatus, u16ServerPort, 0, 2),
    FIELD(ServerConnectionStatus, u16ClientPort, 2, 2),
    FIELD(ServerConnectionStatus, ai8ServerIPAddress[0], 4, 1),
    FIELD(ServerConnectionStatus, ai8ClientIPAddress[15], 35, 1),

    FIELD(DirectoryListing, u16NoofEntries, 0, 2),
    FIELD(DirectoryListing, psDirectoryEntry, 8, 8),

    FIELD(DirectoryEntry, u8Valid, 0, 1),
    FIELD(DirectoryEntry, u16FileName, 2, 2),
    FIELD(DirectoryEntry, u32FileLength, 4, 4),
    FIELD(DirectoryEntry, u8LastFile, 8, 1),
    FIELD(DirectoryEntry, sCreationTime.u8Day, 10, 1),
    FIELD(DirectoryEntry, sCreationTime.i8DSTTime, 22, 1),
};
#endif

// One test walks every row. A field with the wrong offset shows up as a shifted pattern. A field
// declared too narrow leaves expected octets zero. One declared too wide writes octets that should
// stay zero, even where padding would hide it from an offset check.
TEST(Records, EachFieldLandsAtItsOffsetAndWidth) {
#if !KALVOR_LP64
    // On other data models kFields is not compiled at all, so the test reports a skip instead of
    // passing with nothing checked.
    GTEST_SKIP() << "byte images are written for LP64";
#else
    for (const FieldCase &c : kFields) {
        // Every row runs inside this single TEST, so the trace is what names the failing record
        // and member.
        SCOPED_TRACE(c.name);
        // Alignment of 16 covers the eight-octet members, so the lambda can treat the buffer as
        // any of these records. 2048 octets is checked against each record's size just below.
        alignas(16) unsigned char image[2048];
        // A record larger than the buffer would be written past its end, so the row stops here
        // first.
        ASSERT_LE(c.recordSize, sizeof(image));
        // Catches a table row whose field would extend beyond its own record, which is an error in
        // the row rather than in the layout.
        ASSERT_LE(c.offset + c.width, c.recordSize);
        // The local array starts uninitialized. Zero is the reference image, and since every
        // pattern octet is non-zero, any octet the write touches becomes visible.
        std::memset(image, 0, sizeof(image));
        const u64 value = PatternFor(c.width);
        // Only this one member is written; every other member and all padding must stay zero.
        c.set(image, value);
        // Scans the whole buffer, not only recordSize, so a write that runs past the record is
        // caught as well.
        for (size_t i = 0; i < sizeof(image); ++i) {
            unsigned expected = 0;
            if (i >= c.offset && i < c.offset + c.width) {
                // Takes octet (i - offset) of the pattern, least significant first. Example: width
                // 4 at offset 4 expects D4, C3, B2 and A1 in octets 4 to 7.
                expected = static_cast<unsigned>((value >> (8 * (i - c.offset))) & 0xFF);
            }
            // ASSERT ends the whole test at the first mismatched octet, so rows after it go
            // unchecked in that run. The streamed index shows where the image differs.
            ASSERT_EQ(expected, image[i]) << "octet " << i;
        }
    }
#endif
}

}  // namespace
