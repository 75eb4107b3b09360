// The server configuration check: field by field in a fixed order, the first
// violation wins and its error value names the faulty field. Reads the
// caller's records only, so it may run while the object's engine runs.
#include "server/config/config_check.h"

#include <algorithm>
#include <cstring>

#include "protocol/iec_types.h"
#include "kalvor/tgt_core.h"
#include "platform/socket/engine_stream.h"
#include "server/data/point_database.h"
#include "server/server_engine.h"

namespace {

constexpr i16 C5 = APP_ERROR_LOADCONFIG_FAILED;
constexpr i16 C6 = APP_ERROR_CHECKALLOCLOGICNODE;

constexpr u16 kMaxConnections = 5;
constexpr u16 kMaxPort = 65000;
constexpr u16 kMinEventBuffer = 50;
constexpr u16 kMaxObjects = 100;
constexpr u8 kMaxCommonAddresses = 5;
constexpr u16 kBroadcastCA = 65535;
constexpr u32 kMaxIoa = 16777215;
constexpr u16 kMaxRange = 1000;
constexpr u32 kMinPeriod = 60;
constexpr u32 kMaxPeriod = 3600;

// The types a server's point list may hold, and what each is.
struct ServedType {
    u8 u8TypeId;
    ServerPointKind eKind;
};

using K = ServerPointKind;
constexpr ServedType kServedTypes[] = {
    {M_SP_NA_1, K::Monitor},    {M_DP_NA_1, K::Monitor},    {M_ST_NA_1, K::Monitor},
    {M_BO_NA_1, K::Monitor},    {M_ME_NA_1, K::Monitor},    {M_ME_NB_1, K::Monitor},
    {M_ME_NC_1, K::Monitor},    {M_IT_NA_1, K::Counter},    {M_ME_ND_1, K::Monitor},
    {M_SP_TB_1, K::Monitor},    {M_DP_TB_1, K::Monitor},    {M_ST_TB_1, K::Monitor},
    {M_BO_TB_1, K::Monitor},    {M_ME_TD_1, K::Monitor},    {M_ME_TE_1, K::Monitor},
    {M_ME_TF_1, K::Monitor},    {M_IT_TB_1, K::Counter},    {M_EP_TD_1, K::Protection},
    {M_EP_TE_1, K::Protection}, {M_EP_TF_1, K::Protection}, {C_SC_NA_1, K::Command},
    {C_DC_NA_1, K::Command},    {C_RC_NA_1, K::Command},    {C_SE_NA_1, K::Command},
    {C_SE_NB_1, K::Command},    {C_SE_NC_1, K::Command},    {C_BO_NA_1, K::Command},
    {C_SC_TA_1, K::Command},    {C_DC_TA_1, K::Command},    {C_RC_TA_1, K::Command},
    {C_SE_TA_1, K::Command},    {C_SE_TB_1, K::Command},    {C_SE_TC_1, K::Command},
    {C_BO_TA_1, K::Command},    {P_ME_NA_1, K::Parameter},  {P_ME_NB_1, K::Parameter},
    {P_ME_NC_1, K::Parameter},
};

struct Fault {
    i16 code;
    i16 value;
};
constexpr Fault kOk{0, 0};

bool InRange(u32 v, u32 low, u32 high) { return v >= low && v <= high; }

bool PeriodAllowed(u32 seconds) { return seconds == 0 || InRange(seconds, kMinPeriod, kMaxPeriod); }

// A server address (empty for any) and a client address ("0.0.0.0" for any)
// that are both dotted addresses a host can have. A client that is none
// would be dialled without end and without a word, or, as a listener's
// filter, take nobody; a listener on none would fail only at start, after a
// reload had already stopped the server it replaces, or listen where nobody
// reaches it.
bool AddressPair(const char *server, const char *client) {
    return tgt::stream::ParseLocalHostIPv4(server) && tgt::stream::ParseHostIPv4(client);
}

// One listening socket of a listen-mode server: its address (0 for any)
// and port.
struct Listener {
    u32 u32Address;
    u16 u16Port;
};

// Two listeners that one socket cannot both bind: a load that let them
// through would fail only at start, after a reload had already stopped the
// server it replaces. "" and "0.0.0.0" are the same any address, which
// takes every address of its port.
bool Clash(const Listener &a, const Listener &b) {
    return a.u16Port == b.u16Port && (a.u32Address == 0 || b.u32Address == 0 || a.u32Address == b.u32Address);
}

// Every listener of a listen-mode server, its redundant ones included, is
// a socket of its own. Run once every address has been checked.
Fault CheckListenersApart(const ServerConfig &c) {
    Listener seen[2 * kMaxConnections];
    u16 count = 0;
    for (u16 i = 0; i < c.u16NoofConnection; ++i) {
        const ServerConnectionSettings &s = c.psServerConnectionSettings[i];
        Listener own[2];
        u16 n = 0;
        tgt::stream::ParseLocalIPv4(s.ai8ServerIPAddress, &own[n].u32Address);
        own[n++].u16Port = s.u16PortNumber;
        if (s.u8Redundancy == 1) {
            tgt::stream::ParseLocalIPv4(s.ai8RedundantServerIPAddress, &own[n].u32Address);
            own[n++].u16Port = s.u16RedundantPortNumber;
        }
        for (u16 j = 0; j < n; ++j) {
            for (u16 k = 0; k < count; ++k)
                if (Clash(own[j], seen[k])) return {C6, APP_ERRORVALUE_INVALID_PORTNUMBER};
            seen[count++] = own[j];
        }
    }
    return kOk;
}

// Steps 1 to 4: the connections.
Fault CheckConnections(const ServerConfig &c) {
    if (c.u16NoofConnection == 0) return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    // Dial-out is 1 and listening 0; any other flag would be read as
    // dial-out by one part of the engine and as listening by another.
    if (c.u8Direction > 1) return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    if (c.u8Direction == 1 && c.u16NoofConnection != 1) return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    if (c.u16NoofConnection > kMaxConnections) return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    if (!c.psServerConnectionSettings) return {C6, APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER};
    for (u16 i = 0; i < c.u16NoofConnection; ++i) {
        const ServerConnectionSettings &s = c.psServerConnectionSettings[i];
        if (s.u16PortNumber == 0 || s.u16PortNumber > kMaxPort) return {C6, APP_ERRORVALUE_INVALID_PORTNUMBER};
        // Redundancy is a listener's, on or off: another flag would load
        // and listen on nothing more.
        if (s.u8Redundancy > 1 || (c.u8Direction == 1 && s.u8Redundancy != 0))
            return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
        if (!AddressPair(s.ai8ServerIPAddress, s.ai8ClientIPAddress)) return {C6, APP_ERRORVALUE_INVALID_IPADDRESS};
        // The redundant pair is read only with redundancy on.
        if (s.u8Redundancy == 1) {
            if (s.u16RedundantPortNumber == 0 || s.u16RedundantPortNumber > kMaxPort)
                return {C6, APP_ERRORVALUE_INVALID_PORTNUMBER};
            if (!AddressPair(s.ai8RedundantServerIPAddress, s.ai8RedundantClientIPAddress))
                return {C6, APP_ERRORVALUE_INVALID_IPADDRESS};
        }
        // k and w are compared as signed 16-bit numbers, so 32768..65535 fail.
        const i16 k = static_cast<i16>(s.u16KValue);
        const i16 w = static_cast<i16>(s.u16WValue);
        if (k < 1) return {C6, APP_ERRORVALUE_INVALID_K_VALUE};
        if (w < 1 || w > k) return {C6, APP_ERRORVALUE_INVALID_W_VALUE};
        // A t1 or t3 of 0 would make a link close itself at once.
        if (s.u8T1 == 0 || s.u16T3 == 0 || s.u8T2 > s.u8T1) return {C6, APP_ERRORVALUE_INVALID_TIMEOUT};
        if (s.u16EventBufferSize < kMinEventBuffer) return {C6, APP_ERRORVALUE_INVALID_BUFFERSIZE};
    }
    return c.u8Direction == 0 ? CheckListenersApart(c) : kOk;
}

// Steps 5 to 13: the server-wide fields.
Fault CheckServerFields(const ServerConfig &c) {
    if (c.u8FileTransferEnable == 1 && (c.u16MaxFilesInDirectory == 0 || c.ai8FileDirectory[0] == '\0'))
        return {C6, APP_ERRORVALUE_INVALID_FILETRANSFER_PARAMETER};
    if (c.u16LongPulseTime == 0 || c.u16ShortPulseTime == 0) return {C6, APP_ERRORVALUE_INVALID_PULSETIME};
    if (c.u32COTSize != COT_ONE_BYTE && c.u32COTSize != COT_TWO_BYTE) return {C6, APP_ERRORVALUE_INVALID_COT_SIZE};
    if (c.u16LongPulseTime < c.u16ShortPulseTime) return {C6, APP_ERRORVALUE_INVALID_PULSETIME};
    if (c.u32DebugOptions >= DEBUG_OPTION_LIMIT) return {C6, APP_ERRORVALUE_INVALID_DEBUG_OPTION};
    if (c.u8CommonAddressCount == 0 || c.u8CommonAddressCount > kMaxCommonAddresses)
        return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    for (u8 i = 0; i < c.u8CommonAddressCount; ++i) {
        if (c.au16CommonAddress[i] == kBroadcastCA) return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
        for (u8 j = 0; j < i; ++j)
            if (c.au16CommonAddress[i] == c.au16CommonAddress[j]) return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    }
    if (c.u16NoofObject > kMaxObjects) return {C6, APP_ERRORVALUE_INVALID_NUMBEROFOBJECT};
    if (c.u8InitialQuality > 3) return {C6, APP_ERRORVALUE_INVALID_DB_QUALITYFLAG};
    if ((c.u16NoofObject != 0) != (c.psObjectConfig != nullptr))
        return {C6, APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER};
    return kOk;
}

bool IsConfiguredCA(const ServerConfig &c, u16 ca) {
    for (u8 i = 0; i < c.u8CommonAddressCount; ++i)
        if (c.au16CommonAddress[i] == ca) return true;
    return false;
}

// Rules of monitoring and parameter types (step 14.5).
Fault CheckMonitorRules(const ObjectConfig &e, ServerPointKind kind) {
    if (e.u32ControlModel != STATUS_ONLY || e.u32SBOTimeout != 0)
        return {C5, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
    const u32 group = e.u32InterrogationGroup;
    switch (kind) {
    case K::Counter:
        if (e.u32CyclicPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME};
        if (e.u32BackgroundPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME};
        if (!InRange(group, REQCOGEN, REQCO4)) return {C6, APP_ERRORVALUE_INVALID_COT};
        break;
    case K::Protection:
        if (e.u32CyclicPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME};
        if (e.u32BackgroundPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME};
        if (group != NOTUSED) return {C5, APP_ERRORVALUE_INVALID_COT};
        break;
    default:
        if (!PeriodAllowed(e.u32CyclicPeriod)) return {C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME};
        if (!PeriodAllowed(e.u32BackgroundPeriod)) return {C5, APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME};
        if (!InRange(group, INROGEN, INRO16)) return {C6, APP_ERRORVALUE_INVALID_COT};
        break;
    }
    return kOk;
}

// Rules of commands (steps 14.6 and 14.7).
Fault CheckCommandRules(const ObjectConfig &e) {
    if (e.u32CyclicPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME};
    if (e.u32BackgroundPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME};
    if (e.u32ControlModel == STATUS_ONLY) return {C5, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
    if (e.u32ControlModel == SELECT_BEFORE_OPERATE && e.u32SBOTimeout == 0)
        return {C5, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
    if (e.u32ControlModel == DIRECT_OPERATE && e.u32SBOTimeout != 0)
        return {C5, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
    if (e.u32InterrogationGroup != NOTUSED) return {C5, APP_ERRORVALUE_INVALID_COT};
    if ((e.u32TypeId == C_BO_NA_1 || e.u32TypeId == C_BO_TA_1) &&
        (e.u32ControlModel != DIRECT_OPERATE || e.u32SBOTimeout != 0))
        return {C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
    return kOk;
}

// Step 14: one entry, its checks in their order.
Fault CheckEntry(const ServerConfig &c, const ObjectConfig &e) {
    if (e.u16CommonAddress == kBroadcastCA || !IsConfiguredCA(c, e.u16CommonAddress))
        return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    const ServerPointKind kind = ServerPointKindOf(e.u32TypeId);
    if (kind == K::None) return {C6, APP_ERRORVALUE_INVALID_TYPEID};
    if (e.u32IOA == 0 || e.u32IOA > kMaxIoa) return {C5, APP_ERRORVALUE_INVALID_IOA_ADDRESS};
    if (e.u16Range == 0 || e.u16Range > kMaxRange || e.u32IOA + e.u16Range - 1 > kMaxIoa)
        return {C5, APP_ERRORVALUE_INVALID_RANGE};
    Fault f = kind == K::Command ? CheckCommandRules(e) : CheckMonitorRules(e, kind);
    if (f.code) return f;
    if (kind != K::Parameter) {
        if (e.u32KPA != PARAMETER_NONE) return {C6, APP_ERRORVALUE_INVALID_KPA};
    } else {
        if (e.u32CyclicPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME};
        if (e.u32BackgroundPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME};
        if (!InRange(e.u32KPA, PARAMETER_THRESHOLDVALUE, PARAMETER_HIGHLIMIT)) return {C6, APP_ERRORVALUE_INVALID_KPA};
    }
    return kOk;
}

// A point's identity for the duplicate check: types of one family (1 and
// 30, 45 and 58 ...) share their addresses.
u64 PointKey(u32 type, u16 ca, u32 ioa) {
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(type);
    return (static_cast<u64>(info->eFamily) << 40) | (static_cast<u64>(ca) << 24) | ioa;
}

// Step 15: the expanded points, which must fit the database and its rings
// and must not repeat an address within a family and common address.
Fault CheckPoints(const ServerConfig &c) {
    u32 total = 0;
    for (u16 i = 0; i < c.u16NoofObject; ++i) total += c.psObjectConfig[i].u16Range;
    if (total > kServerMaxPoints) return {C6, APP_ERRORVALUE_INVALID_OBJECTNUMBER};
    if (total == 0) return kOk;
    auto *keys = static_cast<u64 *>(TgtAllocMem(total, sizeof(u64), nullptr));
    if (!keys) return {C6, APP_ERRORVALUE_NO_MEMORY};
    u32 n = 0;
    for (u16 i = 0; i < c.u16NoofObject; ++i) {
        const ObjectConfig &e = c.psObjectConfig[i];
        for (u32 k = 0; k < e.u16Range; ++k) keys[n++] = PointKey(e.u32TypeId, e.u16CommonAddress, e.u32IOA + k);
    }
    std::sort(keys, keys + n);
    const bool duplicate = std::adjacent_find(keys, keys + n) != keys + n;
    TgtFreeMem(keys, nullptr);
    return duplicate ? Fault{C6, APP_ERRORVALUE_INVALID_IOA} : kOk;
}

}  // namespace

ServerPointKind ServerPointKindOf(u32 u32TypeId) {
    for (const ServedType &t : kServedTypes)
        if (t.u8TypeId == u32TypeId) return t.eKind;
    return K::None;
}

i16 ServerCheckConfig(const ServerConfig &sConfig, i16 *pi16ErrorValue) {
    Fault f = CheckConnections(sConfig);
    if (!f.code) f = CheckServerFields(sConfig);
    for (u16 i = 0; !f.code && i < sConfig.u16NoofObject; ++i) f = CheckEntry(sConfig, sConfig.psObjectConfig[i]);
    if (!f.code) f = CheckPoints(sConfig);
    if (f.code) *pi16ErrorValue = f.value;
    return f.code;
}

i16 eServerCheckConfiguration(const StackConfig *psStackConfig, i16 *pi16ErrorValue) {
    if (!psStackConfig) {
        *pi16ErrorValue = APP_ERRORVALUE_INVALID_INPUTPARAMETERS;
        return C6;
    }
    return ServerCheckConfig(psStackConfig->sServerConfig, pi16ErrorValue);
}
