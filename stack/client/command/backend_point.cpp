// Point-command, parameter and read back-ends.
//
// Threads: the API caller's thread. The point list's configured fields do
// not change from load to free; values, quality and time are read as one
// snapshot under the database lock, never half written by the update task.
#include <cstring>

#include "client/command/backend.h"
#include "client/data/database.h"
#include "client/data/update_queue.h"
#include "client/config/engine_block.h"
#include "client/link/link_access.h"
#include "kalvor/tgt_core.h"
#include "protocol/asdu_header.h"
#include "protocol/asdu_time.h"
#include "protocol/element_limits.h"

namespace {

i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

bool TimeTagged(u32 typeId) { return typeId >= C_SC_TA_1 && typeId <= C_BO_TA_1; }

// Size and data type code a command value must have in auto-generate mode.
struct ValueShape {
    u32 u32TypeId;
    u32 u32Size;
    u32 u32DataType;
};
constexpr ValueShape kCommandShapes[] = {
    {C_SC_NA_1, 1, SINGLE_POINT_DATA}, {C_SC_TA_1, 1, SINGLE_POINT_DATA},
    {C_DC_NA_1, 1, DOUBLE_POINT_DATA}, {C_DC_TA_1, 1, DOUBLE_POINT_DATA},
    {C_RC_NA_1, 1, DOUBLE_POINT_DATA}, {C_RC_TA_1, 1, DOUBLE_POINT_DATA},
    {C_SE_NA_1, 2, SIGNED_WORD_DATA},  {C_SE_TA_1, 2, SIGNED_WORD_DATA},
    {C_SE_NB_1, 2, SIGNED_WORD_DATA},  {C_SE_TB_1, 2, SIGNED_WORD_DATA},
    {C_SE_NC_1, 4, FLOAT32_DATA},      {C_SE_TC_1, 4, FLOAT32_DATA},
    {C_BO_NA_1, 4, UNSIGNED_DWORD_DATA}, {C_BO_TA_1, 4, UNSIGNED_DWORD_DATA},
};
constexpr ValueShape kParameterShapes[] = {
    {P_ME_NA_1, 2, SIGNED_WORD_DATA},
    {P_ME_NB_1, 2, SIGNED_WORD_DATA},
    {P_ME_NC_1, 4, FLOAT32_DATA},
};

template <std::size_t N>
const ValueShape *ShapeOf(const ValueShape (&shapes)[N], u32 typeId) {
    for (const ValueShape &s : shapes)
        if (s.u32TypeId == typeId) return &s;
    return nullptr;
}

// The point check of commands and parameters. With a point list the point
// must exist with the value's size and data type (and, for a select, with
// the select-before-operate model); in auto-generate mode the value must
// have the shape of its type. Returns the error value, 0 when it passes.
template <std::size_t N>
i16 CheckPoint(SCLClientParameters *b, const PointAddress *pa, const PointValue *pv, bool select,
               const ValueShape (&shapes)[N]) {
    // Three octets carry the address: a larger one would name another point.
    if (pa->u32IOA > kalvor::kMaxIoa) return APP_ERRORVALUE_INVALID_IOA;
    if (b->psClientConfig->u8AutoGenerate != 1) {
        const long index = ClientDatabaseFindPoint(b, pa);
        ClientPointSnapshot point{};
        if (index < 0 || !ClientDatabaseReadPoint(b, index, &point)) return APP_ERRORVALUE_INVALID_IOA;
        if (pv->u32DataSize != point.u32DataSize) return APP_ERRORVALUE_INVALID_DATASIZE;
        if (pv->u32DataType != point.u32DataType) return APP_ERRORVALUE_INVALID_DATATYPE;
        if (select && point.u32ControlModel != SELECT_BEFORE_OPERATE)
            return APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT;
        return 0;
    }
    const ValueShape *shape = ShapeOf(shapes, pa->u32TypeId);
    if (!shape) return APP_ERRORVALUE_INVALID_TYPEID;
    if (pv->u32DataSize != shape->u32Size) return APP_ERRORVALUE_INVALID_DATASIZE;
    if (pv->u32DataType != shape->u32DataType) return APP_ERRORVALUE_INVALID_DATATYPE;
    return 0;
}

// The state a command carries goes whole into its element: SCS is one bit,
// DCS and RCS two (their values 0 and 3 go as asked). The error value, or 0.
i16 CheckCommandState(const PointAddress *pa, const PointValue *pv) {
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(pa->u32TypeId);
    if (!info || pv->u32DataSize < 1) return 0;
    return kalvor::IecValueFits(*info, pv->pvValue) ? 0 : APP_ERRORVALUE_INVALID_COMMAND_VALUE;
}

// A time tag that goes on the wire carries the time as it is or not at all:
// milliseconds beyond 999 would change the second, a year outside
// 2000..2099 would be read as another one, a day its month lacks is no date.
i16 CheckWireTime(u32 typeId, const SETTime &t) {
    return TimeTagged(typeId) && !kalvor::AsduCp56Carries(t) ? APP_ERRORVALUE_INVALID_DATETIME_STRUCT : 0;
}

// Data transfer on the connection and DATA_MODE; the error value, or 0.
i16 CheckLink(SCLClientParameters *b, u16 c) {
    if (clink::ConnectionUp(b, c).load() == 0) return APP_ERRORVALUE_CLIENT_NOTCONNECTED;
    if (std::atomic_ref<u32>(clink::Settings(b, c).u32ConnectionMode).load() == TEST_MODE)
        return APP_ERRORVALUE_INVALID_CONNECTION_MODE;
    return 0;
}

// Select, operate and cancel share one check order; the connection index on
// success.
i16 CheckCommand(SCLClientParameters *b, const PointAddress *pa, const PointValue *pv, const CommandParams *cp,
                 bool select, i16 code, u16 *connection, i16 *value) {
    if (!pv->pvValue) return Fail(code, APP_ERRORVALUE_INVALID_DATAPOINTER, value);
    i16 timeValue = 0;
    if (eCheckTimeStruct(pv->sTime, &timeValue) != 0) return Fail(code, timeValue, value);
    if (const i16 time = CheckWireTime(pa->u32TypeId, pv->sTime)) return Fail(code, time, value);
    if (cp->u32Qualifier > PERSISTANT) return Fail(code, APP_ERRORVALUE_INVALID_QUALIFIER, value);
    if (!ClientCheckRequestAddress(pa)) return Fail(code, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(code, APP_ERRORVALUE_INVALID_CA, value);
    *connection = static_cast<u16>(found);
    if (const i16 point = CheckPoint(b, pa, pv, select, kCommandShapes)) return Fail(code, point, value);
    if (const i16 state = CheckCommandState(pa, pv)) return Fail(code, state, value);
    if (const i16 link = CheckLink(b, *connection)) return Fail(code, link, value);
    return 0;
}

// Fills the head and the entry of the request's type; the value octets as
// the application passed them (at most the 4 an entry holds).
bool FillRequest(ClientCommandRequest *r, const PointAddress *pa, const PointValue *pv, u8 select, u32 cause,
                 u32 qualifier) {
    std::memset(r, 0, sizeof *r);
    r->u32TypeId = pa->u32TypeId;
    r->u16CA = pa->u16CommonAddress;
    r->u8Select = select;
    r->u32COT = cause;
    kalvor::ClientCommandEntry *entry = kalvor::ClientCommandEntryOf(*r);
    if (!entry) return false;
    entry->u32IOA = pa->u32IOA;
    entry->u32Qualifier = qualifier;
    const u32 size = pv->u32DataSize < sizeof entry->au8Value ? pv->u32DataSize : sizeof entry->au8Value;
    std::memcpy(entry->au8Value, pv->pvValue, size);
    if (TimeTagged(pa->u32TypeId)) r->sTime = pv->sTime;
    return true;
}

// Builds the request and runs the family's send-and-wait; a type outside
// the command families is refused with the builder's failure code.
i16 RunCommand(SCLClientParameters *b, u16 c, const PointAddress *pa, const PointValue *pv,
               const CommandParams *cp, u8 select, u32 cause, i16 code, i16 *value) {
    ClientCommandService service = ClientCommandServiceFor(pa->u32TypeId);
    ClientCommandRequest request;
    const bool command = pa->u32TypeId < P_ME_NA_1;  // not a parameter family
    if (!service || !command || !FillRequest(&request, pa, pv, select, cause, cp->u32Qualifier))
        return Fail(code, APP_ERRORVALUE_INVALID_TYPEID, value);
    return service(b, c, &request, value) == 0 ? 0 : code;
}

}  // namespace

i16 eClientSelectRequest(SCLClientParameters *b, u16 c, const PointAddress *pa, const PointValue *pv,
                         const CommandParams *cp, i16 *value) {
    return RunCommand(b, c, pa, pv, cp, 1, COT_ACTIVATION, APP_ERROR_SELECT_FAILED, value);
}

i16 eClientOperateRequest(SCLClientParameters *b, u16 c, const PointAddress *pa, const PointValue *pv,
                          const CommandParams *cp, i16 *value) {
    return RunCommand(b, c, pa, pv, cp, 0, COT_ACTIVATION, APP_ERROR_OPERATE_FAILED, value);
}

i16 eClientCancelRequest(SCLClientParameters *b, u16 c, u32 u32Operation, const PointAddress *pa,
                         const PointValue *pv, const CommandParams *cp, i16 *value) {
    const u8 select = u32Operation == OPERATION_SELECT ? 1 : 0;
    return RunCommand(b, c, pa, pv, cp, select, COT_DEACTIVATION, APP_ERROR_CANCEL_FAILED, value);
}

i16 eClientSelect(SCLClientParameters *b, const PointAddress *pa, const PointValue *pv, const CommandParams *cp,
                  i16 *value) {
    constexpr i16 kCode = APP_ERROR_SELECT_FAILED;
    u16 c = 0;
    if (CheckCommand(b, pa, pv, cp, true, kCode, &c, value) != 0) return kCode;
    return eClientSelectRequest(b, c, pa, pv, cp, value) == 0 ? 0 : kCode;
}

i16 eClientOperate(SCLClientParameters *b, const PointAddress *pa, const PointValue *pv, const CommandParams *cp,
                   i16 *value) {
    constexpr i16 kCode = APP_ERROR_OPERATE_FAILED;
    u16 c = 0;
    if (CheckCommand(b, pa, pv, cp, false, kCode, &c, value) != 0) return kCode;
    return eClientOperateRequest(b, c, pa, pv, cp, value) == 0 ? 0 : kCode;
}

i16 eClientCancel(SCLClientParameters *b, u32 u32Operation, const PointAddress *pa, const PointValue *pv,
                  const CommandParams *cp, i16 *value) {
    constexpr i16 kCode = APP_ERROR_CANCEL_FAILED;
    u16 c = 0;
    if (CheckCommand(b, pa, pv, cp, false, kCode, &c, value) != 0) return kCode;
    return eClientCancelRequest(b, c, u32Operation, pa, pv, cp, value) == 0 ? 0 : kCode;
}

i16 eClientSendParameterOfMeasuredValue(SCLClientParameters *b, u16 c, const PointAddress *pa,
                                        const PointValue *pv, const ParameterActParams *pp, i16 *value) {
    constexpr i16 kCode = APP_ERROR_PARAMETERACT_FAILED;
    ClientCommandService service = ClientCommandServiceFor(pa->u32TypeId);
    ClientCommandRequest request;
    if (!service || pa->u32TypeId < P_ME_NA_1 ||
        !FillRequest(&request, pa, pv, 0, COT_ACTIVATION, pp->u8Qualifier))
        return Fail(kCode, APP_ERRORVALUE_INVALID_TYPEID, value);
    return service(b, c, &request, value) == 0 ? 0 : kCode;
}

i16 eClientParameterActMeasuredValue(SCLClientParameters *b, const PointAddress *pa, const PointValue *pv,
                                     const ParameterActParams *pp, i16 *value) {
    constexpr i16 kCode = APP_ERROR_PARAMETERACT_FAILED;
    if (!pv->pvValue) return Fail(kCode, APP_ERRORVALUE_INVALID_DATAPOINTER, value);
    i16 timeValue = 0;
    if (eCheckTimeStruct(pv->sTime, &timeValue) != 0) return Fail(kCode, timeValue, value);
    if (pp->u8Qualifier > PARAMETER_HIGHLIMIT) return Fail(kCode, APP_ERRORVALUE_INVALID_QUALIFIER, value);
    if (!ClientCheckRequestAddress(pa)) return Fail(kCode, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(kCode, APP_ERRORVALUE_INVALID_CA, value);
    const u16 c = static_cast<u16>(found);
    if (const i16 point = CheckPoint(b, pa, pv, false, kParameterShapes)) return Fail(kCode, point, value);
    if (const i16 link = CheckLink(b, c)) return Fail(kCode, link, value);
    return eClientSendParameterOfMeasuredValue(b, c, pa, pv, pp, value);
}

i16 eClientParameterActivation(SCLClientParameters *b, const PointAddress *pa, const ParameterActParams *pp,
                               i16 *value) {
    constexpr i16 kCode = APP_ERROR_PARAMETERACT_FAILED;
    if (pp->u8Qualifier > PARAMETER_ACT_CYCLIC_TRANSMISSION)
        return Fail(kCode, APP_ERRORVALUE_INVALID_QUALIFIER, value);
    if ((pp->u8Qualifier == PARAMETER_ACT_LOADED_PARAMETERS && pa->u32IOA != 0) || pa->u32IOA > kalvor::kMaxIoa)
        return Fail(kCode, APP_ERRORVALUE_INVALID_IOA, value);
    if (!ClientCheckRequestAddress(pa)) return Fail(kCode, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(kCode, APP_ERRORVALUE_INVALID_CA, value);
    const u16 c = static_cast<u16>(found);
    if (const i16 link = CheckLink(b, c)) return Fail(kCode, link, value);
    // Sent and confirmed like a parameter of a measured value: success only
    // when the outstation confirms it.
    return eClientSendParameterActivation(b, c, pp->u8Qualifier, pa, value) == 0 ? 0 : kCode;
}

i16 eClientRead(SCLClientParameters *b, const PointAddress *pa, PointValue *pv, i16 *value) {
    constexpr i16 kCode = APP_ERROR_READ_FAILED;
    if (pa->u32TypeId < M_SP_NA_1 || pa->u32TypeId > M_EP_TF_1) return Fail(kCode, APP_ERRORVALUE_INVALID_TYPEID, value);
    if (!ClientCheckRequestAddress(pa)) return Fail(kCode, APP_ERRORVALUE_INVALID_COMMONADDRESS, value);
    const i32 found = ClientFindServerConnection(b, pa);
    if (found < 0) return Fail(kCode, APP_ERRORVALUE_INVALID_CA, value);
    const u16 c = static_cast<u16>(found);
    if (pa->u32IOA > kalvor::kMaxIoa) return Fail(kCode, APP_ERRORVALUE_INVALID_IOA, value);
    if (b->psClientConfig->u8AutoGenerate == 1) return eClientSendRead(b, c, pa, pv, value);

    const long index = ClientDatabaseFindPoint(b, pa);
    if (index < 0) return Fail(kCode, APP_ERRORVALUE_INVALID_IOA, value);
    if (clink::ConnectionUp(b, c).load() != 0) {
        const i16 code = eClientSendRead(b, c, pa, pv, value);
        if (code != 0) return code;
        TgtSleep(2, nullptr);
    }
    // A connection reported lost gets its invalid marks after every value it
    // accepted, and its points read as the marks leave them, though the marks
    // may still wait (behind a held update callback), also once the link is
    // up again: until the update task has marked every point, what the
    // database holds of them is the lost connection's. Looked at before the
    // copy (marks handled between the look and the copy are in it) and after
    // it (a loss reported meanwhile).
    const bool marksBefore = ClientUpdateQueueOwesEvent(b->psUpdateQueue, c);
    ClientPointSnapshot point{};
    if (!ClientDatabaseReadPoint(b, index, &point)) return Fail(kCode, APP_ERRORVALUE_INVALID_IOA, value);
    if (point.u32DataSize > sizeof point.au8Value) return Fail(kCode, APP_ERRORVALUE_INVALID_DATASIZE, value);
    if (marksBefore || ClientConnectionReportedLost(b, c) || ClientUpdateQueueOwesEvent(b->psUpdateQueue, c))
        point.u16Quality |= ClientDatabaseLossBits(point.u32TypeId);

    // The caller's buffer is the caller's: it is filled, never reallocated,
    // and refused when it is smaller than the point's value.
    void *buffer = pv->pvValue;
    if (buffer && pv->u32DataSize < point.u32DataSize) return Fail(kCode, APP_ERRORVALUE_INVALID_DATASIZE, value);
    if (!buffer) {
        // Without memory the read fails with its own code, as every
        // failure of a request does.
        buffer = TgtAllocMem(1, point.u32DataSize ? point.u32DataSize : 1, nullptr);
        if (!buffer) return Fail(kCode, APP_ERRORVALUE_NO_MEMORY, value);
    }
    std::memcpy(buffer, point.au8Value, point.u32DataSize);
    pv->pvValue = buffer;
    pv->u32DataSize = point.u32DataSize;
    pv->u32DataType = point.u32DataType;
    pv->u16Quality = point.u16Quality;
    pv->sTime = point.sTime;
    return 0;
}
