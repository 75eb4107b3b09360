// The client configuration check: field by field, first violation wins, and
// the error value names the faulty field. Reads the caller's records only,
// so it may run while the object's engine runs.
#include <cstring>

#include "protocol/iec_types.h"
#include "client/config/engine_block.h"
#include "kalvor/tgt_core.h"
#include "platform/socket/engine_stream.h"

namespace {

constexpr i16 C5 = APP_ERROR_LOADCONFIG_FAILED;
constexpr i16 C6 = APP_ERROR_CHECKALLOCLOGICNODE;

constexpr u16 kMaxConnections = 500;
constexpr u16 kMaxObjectsPerConnection = 100;
constexpr u32 kMaxIoa = 16777215;
constexpr u16 kMaxRange = 1000;
constexpr u16 kMaxPort = 65000;
constexpr u16 kBroadcastCA = 65535;
// A client's point count is a 16-bit number.
constexpr u32 kMaxPoints = 65535;

// What the point list accepts of a type, and how the check treats it.
enum class Kind : u8 { None, Monitor, Counter, Protection, Command, Parameter };

constexpr Kind KindOf(u32 type) {
    switch (type) {
    case 1: case 3: case 5: case 7: case 9: case 11: case 13: case 21:
    case 30: case 31: case 32: case 33: case 34: case 35: case 36:
        return Kind::Monitor;
    case 15: case 37:
        return Kind::Counter;
    case 38: case 39: case 40:
        return Kind::Protection;
    case 45: case 46: case 47: case 48: case 49: case 50: case 51:
    case 58: case 59: case 60: case 61: case 62: case 63: case 64:
        return Kind::Command;
    case 110: case 111: case 112:
        return Kind::Parameter;
    default:
        return Kind::None;
    }
}

struct Fault {
    i16 code;
    i16 value;
};
constexpr Fault kOk{0, 0};

bool IsGroupRange(u32 group, u32 low, u32 high) { return group >= low && group <= high; }

// Type rules of one entry, in their order.
Fault CheckTypeRules(const ObjectConfig &entry, Kind kind) {
    const u32 type = entry.u32TypeId;
    const u32 group = entry.u32InterrogationGroup;
    if (kind != Kind::Command) {
        if (entry.u32ControlModel != STATUS_ONLY || entry.u32SBOTimeout != 0)
            return {C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
    }
    switch (kind) {
    case Kind::Counter:
        if (!IsGroupRange(group, REQCOGEN, REQCO4)) return {C6, APP_ERRORVALUE_INVALID_COT};
        break;
    case Kind::Protection:
        if (entry.u32CyclicPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_CYCLICTRANSTIME};
        if (entry.u32BackgroundPeriod != 0) return {C5, APP_ERRORVALUE_INVALID_BACKGROUNDSCANTIME};
        if (group != NOTUSED) return {C5, APP_ERRORVALUE_INVALID_COT};
        break;
    case Kind::Monitor:
    case Kind::Parameter:
        if (!IsGroupRange(group, INROGEN, INRO16)) return {C6, APP_ERRORVALUE_INVALID_COT};
        break;
    case Kind::Command:
        if (entry.u32ControlModel == STATUS_ONLY)
            return {C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
        if (entry.u32ControlModel == SELECT_BEFORE_OPERATE && entry.u32SBOTimeout == 0)
            return {C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
        if (entry.u32ControlModel == DIRECT_OPERATE && entry.u32SBOTimeout != 0)
            return {C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
        if (group != NOTUSED) return {C6, APP_ERRORVALUE_INVALID_COT};
        if ((type == C_BO_NA_1 || type == C_BO_TA_1) && entry.u32ControlModel != DIRECT_OPERATE)
            return {C6, APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT};
        break;
    case Kind::None:
        break;
    }
    return kOk;
}

// The points of the entries checked so far, to find duplicates. A point is
// (connection, family, common address, address): within a point list every
// connection has its own server address and port (dial-out refuses equal
// ones and listen mode has no point list). Open addressing over 64-bit keys;
// 0 marks a free slot (an address is never 0).
class PointSet {
public:
    ~PointSet() {
        if (slots_) TgtFreeMem(slots_, nullptr);
    }
    bool Reserve(u32 points) {
        capacity_ = 1024;
        while (capacity_ < 2u * points) capacity_ <<= 1;
        slots_ = static_cast<u64 *>(TgtAllocMem(capacity_, sizeof(u64), nullptr));
        return slots_ != nullptr;
    }
    static u64 Key(u32 connection, u32 family, u16 ca, u32 ioa) {
        return (static_cast<u64>(connection) << 46) | (static_cast<u64>(family) << 40) |
               (static_cast<u64>(ca) << 24) | ioa;
    }
    bool Contains(u64 key) const { return slots_[Find(key)] == key; }
    void Insert(u64 key) { slots_[Find(key)] = key; }

private:
    u32 Find(u64 key) const {
        u32 i = static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> 40) & (capacity_ - 1);
        while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & (capacity_ - 1);
        return i;
    }
    u64 *slots_ = nullptr;
    u32 capacity_ = 0;
};

Fault CheckClientPart(const ClientConfig &client) {
    if (client.u16NoofServer == 0 || client.u16NoofServer > kMaxConnections)
        return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    if (!client.psClientServerSettings) return {C6, APP_ERRORVALUE_INVALID_INPUTPARAMETERS};
    if (client.u32DebugOptions >= DEBUG_OPTION_LIMIT) return {C6, APP_ERRORVALUE_INVALID_DEBUG_OPTION};
    // Both flags are 0 or 1; anything else is no mode at all.
    if (client.u8AutoGenerate > 1) return {C6, APP_ERRORVALUE_INVALID_INPUTPARAMETERS};
    if (client.u8Direction > 1) return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    if (client.u8Direction == 1 && client.u8AutoGenerate != 1)
        return {C6, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION};
    // A dial-out socket bound to a text that is no address never opens: the
    // start would report success and nothing would ever connect. Bound to
    // an address no host can have, it would go from another one.
    if (client.u8Direction == 0 && !tgt::stream::ParseLocalHostIPv4(client.ai8LocalIPAddress))
        return {C6, APP_ERRORVALUE_INVALID_IPADDRESS};
    return kOk;
}

bool SameServer(const ClientServerSettings &a, const ClientServerSettings &b) {
    return a.u16PortNumber == b.u16PortNumber &&
           std::strncmp(a.ai8ServerIPAddress, b.ai8ServerIPAddress, sizeof a.ai8ServerIPAddress) == 0;
}

Fault CheckCommonAddresses(const ClientServerSettings &s) {
    if (s.u8CommonAddressCount < 1 || s.u8CommonAddressCount > 5)
        return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    for (u8 i = 0; i < s.u8CommonAddressCount; ++i) {
        if (s.au16CommonAddress[i] == kBroadcastCA) return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
        for (u8 j = 0; j < i; ++j)
            if (s.au16CommonAddress[i] == s.au16CommonAddress[j])
                return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    }
    return kOk;
}

Fault CheckConnection(const ClientConfig &client, u16 index) {
    const ClientServerSettings *all = client.psClientServerSettings;
    const ClientServerSettings &s = all[index];
    const bool pointList = client.u8AutoGenerate == 0;
    if (client.u8Direction == 0) {
        // Dialled without end and without a word if it is no address, or
        // none a host can have.
        if (!tgt::stream::ParseHostIPv4(s.ai8ServerIPAddress)) return {C6, APP_ERRORVALUE_INVALID_IPADDRESS};
        for (int j = index - 1; j >= 0; --j)
            if (SameServer(s, all[j])) return {C6, APP_ERRORVALUE_INVALID_IPADDRESS};
    } else if (index == 0 && !tgt::stream::ParseLocalHostIPv4(s.ai8ServerIPAddress)) {
        // A listening client binds the first record's address (empty for
        // any): one that is none would fail only at start, after a reload
        // had stopped the client it replaces, or listen where nobody
        // reaches it.
        return {C6, APP_ERRORVALUE_INVALID_IPADDRESS};
    }
    if (s.u32ConnectionMode != DATA_MODE && s.u32ConnectionMode != TEST_MODE)
        return {C6, APP_ERRORVALUE_INVALID_CONNECTION_MODE};
    if (pointList) {
        Fault f = CheckCommonAddresses(s);
        if (f.code) return f;
    }
    if (static_cast<i16>(s.u16KValue) < 1) return {C6, APP_ERRORVALUE_INVALID_K_VALUE};
    if (static_cast<i16>(s.u16WValue) < 1) return {C6, APP_ERRORVALUE_INVALID_W_VALUE};
    if (s.u8T0 == 0 || s.u8T1 == 0 || s.u8T2 == 0 || s.u16T3 == 0)
        return {C6, APP_ERRORVALUE_INVALID_TIMEOUT};
    const i32 cot = static_cast<i32>(s.u32COTSize);
    if (cot != COT_ONE_BYTE && cot != COT_TWO_BYTE) return {C6, APP_ERRORVALUE_INVALID_COT_SIZE};
    if (pointList) {
        if (s.u16NoofObject < 1 || s.u16NoofObject > kMaxObjectsPerConnection)
            return {C6, APP_ERRORVALUE_INVALID_NUMBEROFOBJECT};
        if (!s.psObjectConfig) return {C6, APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER};
    } else if (s.u16NoofObject != 0 && s.psObjectConfig) {
        return {C6, APP_ERRORVALUE_INVALID_KALVOROBJECTPOINTER};
    }
    if (s.u16PortNumber < 1 || s.u16PortNumber > kMaxPort) return {C6, APP_ERRORVALUE_INVALID_PORTNUMBER};
    // Received files go under this directory: an empty one would put them at
    // the filesystem root.
    if (s.u8FileTransferEnable == 1 && s.ai8FileDirectory[0] == '\0')
        return {C6, APP_ERRORVALUE_INVALID_FILETRANSFER_PARAMETER};
    return kOk;
}

bool CommonAddressInUse(const ClientServerSettings &s, u16 ca) {
    for (u8 i = 0; i < s.u8CommonAddressCount; ++i)
        if (s.au16CommonAddress[i] == ca) return true;
    return false;
}

Fault CheckEntry(const ClientServerSettings &s, const ObjectConfig &entry) {
    if (entry.u16CommonAddress == kBroadcastCA) return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    if (!CommonAddressInUse(s, entry.u16CommonAddress)) return {C6, APP_ERRORVALUE_INVALID_COMMONADDRESS};
    const Kind kind = KindOf(entry.u32TypeId);
    if (kind == Kind::None) return {C6, APP_ERRORVALUE_INVALID_TYPEID};
    if (entry.u32IOA < 1 || entry.u32IOA > kMaxIoa) return {C5, APP_ERRORVALUE_INVALID_IOA_ADDRESS};
    if (entry.u16Range < 1 || entry.u16Range > kMaxRange ||
        entry.u32IOA + entry.u16Range - 1u > kMaxIoa)
        return {C5, APP_ERRORVALUE_INVALID_RANGE};
    Fault f = CheckTypeRules(entry, kind);
    if (f.code) return f;
    const bool wantsKpa = kind == Kind::Parameter;
    if (wantsKpa ? (entry.u32KPA < PARAMETER_THRESHOLDVALUE || entry.u32KPA > PARAMETER_HIGHLIMIT)
                 : entry.u32KPA != PARAMETER_NONE)
        return {C6, APP_ERRORVALUE_INVALID_KPA};
    return kOk;
}

// Upper bound of the points the entries can add, for sizing the point set.
u32 PointBound(const ClientConfig &client) {
    u32 bound = 0;
    for (u16 i = 0; i < client.u16NoofServer; ++i) {
        const ClientServerSettings &s = client.psClientServerSettings[i];
        for (u16 e = 0; e < s.u16NoofObject; ++e) {
            const u16 range = s.psObjectConfig[e].u16Range;
            bound += range > kMaxRange ? kMaxRange : range;
            if (bound > kMaxPoints) return kMaxPoints;
        }
    }
    return bound;
}

Fault CheckPointList(const ClientConfig &client) {
    PointSet points;
    if (!points.Reserve(PointBound(client))) return {C6, APP_ERRORVALUE_NO_MEMORY};
    u32 total = 0;
    for (u16 i = 0; i < client.u16NoofServer; ++i) {
        const ClientServerSettings &s = client.psClientServerSettings[i];
        for (u16 e = 0; e < s.u16NoofObject; ++e) {
            const ObjectConfig &entry = s.psObjectConfig[e];
            Fault f = CheckEntry(s, entry);
            if (f.code) return f;
            if (total + entry.u16Range > kMaxPoints) return {C6, APP_ERRORVALUE_INVALID_OBJECTNUMBER};
            const u32 family = static_cast<u32>(kalvor::IecTypeLookup(entry.u32TypeId)->eFamily);
            for (u32 k = 0; k < entry.u16Range; ++k) {
                if (points.Contains(PointSet::Key(i, family, entry.u16CommonAddress, entry.u32IOA + k)))
                    return {C6, APP_ERRORVALUE_INVALID_IOA};
            }
            for (u32 k = 0; k < entry.u16Range; ++k)
                points.Insert(PointSet::Key(i, family, entry.u16CommonAddress, entry.u32IOA + k));
            total += entry.u16Range;
        }
    }
    return kOk;
}

}  // namespace

i16 eClientCheckConfiguration(const StackConfig *psStackConfig, i16 *pi16ErrorValue) {
    const ClientConfig &client = psStackConfig->sClientConfig;
    Fault f = CheckClientPart(client);
    for (u16 i = 0; f.code == 0 && i < client.u16NoofServer; ++i) f = CheckConnection(client, i);
    if (f.code == 0 && client.u8AutoGenerate == 0) f = CheckPointList(client);
    if (f.code) *pi16ErrorValue = f.value;
    return f.code;
}
