// The seventeen command services: each encodes its ASDU and runs the common
// send-and-wait with the row of its kind (what answer it waits for, what
// counts as success, its failure code). Threads: see command_send.cpp.
#include <cstring>

#include "protocol/iec_types.h"
#include "client/command/command_send.h"
#include "client/config/engine_block.h"
#include "client/link/link_access.h"

using command::Expectation;
using command::Match;
using command::Member;
using command::Success;
using kalvor::ClientCotSettings;

namespace {

// The members of the family: answer matched, success rule, failure code.
constexpr Member kResetOrTest{Match::Station, Success::Confirmation, APP_ERROR_WRITE_FAILED};
// Interrogations and clock sync use this row: a positive answer with cause 7 or 10 succeeds. Reset
// and test use kResetOrTest, which accepts cause 7 only.
constexpr Member kStation{Match::Station, Success::ConfirmationOrTerm, APP_ERROR_WRITE_FAILED};
// A read is judged only by a refusal. A data answer does not end its wait, so success is the
// time-out passing with the link still up.
constexpr Member kRead{Match::Refusal, Success::TimeOutWithLink, APP_ERROR_READ_FAILED};
// ByRequest is judged against the request's own cause, which SendRequest puts into the
// expectation. A cause-8 request needs a positive 9; any other cause needs a positive 7 or 10.
constexpr Member kPointCommand{Match::Command, Success::ByRequest, APP_ERROR_SELECT_FAILED};
// Besides the three parameter families, parameter activation also uses this row, through
// SendStation.
constexpr Member kParameter{Match::Parameter, Success::Positive, APP_ERROR_PARAMETERACT_FAILED};

// Every ASDU buffer below is the largest APDU less kControlApduSize. An encoder is never given
// more room than one frame can carry.
constexpr std::size_t kAsduCapacity = apci::kMaxApdu - apci::kControlApduSize;

// Reads the connection's settings on each call, so each encoding uses the cause size and
// originator address configured for connection c at that moment.
ClientCotSettings CotOf(SCLClientParameters *b, u16 c) {
    const ClientServerSettings &s = clink::Settings(b, c);
    return ClientCotSettings{s.u32COTSize, s.u8OriginatorAddress};
}

// Writes the error value only on this failure path. A successful service leaves *pi16ErrorValue
// untouched, as the header promises.
i16 Fail(i16 code, i16 value, i16 *pi16ErrorValue) {
    *pi16ErrorValue = value;
    return code;
}

using StationEncoder = std::size_t (*)(const ClientCotSettings &, u8 *, std::size_t);

// An encoder length of 0 is treated as a failed encoding. Nothing is sent, and the member's
// failure code comes back with APP_ERRORVALUE_INVALID_TYPEID.
i16 SendStation(SCLClientParameters *b, u16 c, const Member &member, const Expectation &expected,
                std::size_t length, const u8 *asdu, i16 *value) {
    if (length == 0) return Fail(member.i16FailureCode, APP_ERRORVALUE_INVALID_TYPEID, value);
    return command::SendAndWait(b, c, member, expected, asdu, static_cast<u16>(length), value);
}

// Point commands and parameters: the encoder of the family, the answer
// expected at the IOA of the request's entry.
using FamilyEncoder = std::size_t (*)(const ClientCommandRequest &, const ClientCotSettings &, u8 *, std::size_t);

// A null request, or one without an entry, gives length 0 and fails like a failed encoding. So
// request and entry are dereferenced for the expectation only once both are known to be non-null.
// The answer is expected at the entry's IOA with the request's type and cause.
i16 SendRequest(SCLClientParameters *b, u16 c, const Member &member, FamilyEncoder encode,
                const ClientCommandRequest *request, i16 *value) {
    const kalvor::ClientCommandEntry *entry = request ? kalvor::ClientCommandEntryOf(*request) : nullptr;
    u8 asdu[kAsduCapacity];
    const std::size_t length = entry ? encode(*request, CotOf(b, c), asdu, sizeof asdu) : 0;
    if (length == 0) return Fail(member.i16FailureCode, APP_ERRORVALUE_INVALID_TYPEID, value);
    const Expectation expected{request->u32TypeId, entry->u32IOA, request->u32COT};
    return command::SendAndWait(b, c, member, expected, asdu, static_cast<u16>(length), value);
}

}  // namespace

// psPointAddress and psWriteParams are dereferenced without a check, so both must be non-null; the
// point value is ignored. The answer is expected as C_IC_NA_1 at IOA 0 with the activation cause.
i16 eClientSendInterrogation(SCLClientParameters *b, u16 c, const PointAddress *psPointAddress,
                             const PointValue *, const WriteParams *psWriteParams, i16 *value) {
    u8 asdu[kAsduCapacity];
    const std::size_t length = kalvor::ClientEncodeInterrogation(
        psWriteParams->u32Qualifier, psPointAddress->u16CommonAddress, CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kStation, {C_IC_NA_1, 0, COT_ACTIVATION}, length, asdu, value);
}

// Encodes the freeze value alongside the qualifier. The preconditions and expected answer follow
// the interrogation, with type C_CI_NA_1.
i16 eClientSendCounterInterrogation(SCLClientParameters *b, u16 c, u32 u32Freeze, const PointAddress *psPointAddress,
                                    const PointValue *, const WriteParams *psWriteParams, i16 *value) {
    u8 asdu[kAsduCapacity];
    const std::size_t length =
        kalvor::ClientEncodeCounterInterrogation(u32Freeze, psWriteParams->u32Qualifier,
                                                 psPointAddress->u16CommonAddress, CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kStation, {C_CI_NA_1, 0, COT_ACTIVATION}, length, asdu, value);
}

// The time comes from psPointValue->sTime, so here the point value, not the write parameters, must
// be non-null.
i16 eClientSendClockSync(SCLClientParameters *b, u16 c, const PointAddress *psPointAddress,
                         const PointValue *psPointValue, i16 *value) {
    u8 asdu[kAsduCapacity];
    const std::size_t length = kalvor::ClientEncodeClockSync(psPointValue->sTime, psPointAddress->u16CommonAddress,
                                                             CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kStation, {C_CS_NA_1, 0, COT_ACTIVATION}, length, asdu, value);
}

// Only the general and event-buffer qualifiers are encoded; any other value fails at once with
// APP_ERRORVALUE_INVALID_QRP and nothing is sent. The expected type is the caller's
// psPointAddress->u32TypeId, not a fixed constant.
i16 eClientSendResetProcess(SCLClientParameters *b, u16 c, const PointAddress *psPointAddress, const PointValue *,
                            const WriteParams *psWriteParams, i16 *value) {
    const u8 qrp = psWriteParams->u8ResetQualifier;
    if (qrp != RESET_PROCESS_GENERAL && qrp != RESET_PROCESS_EVENT_BUFFER)
        return Fail(APP_ERROR_WRITE_FAILED, APP_ERRORVALUE_INVALID_QRP, value);
    u8 asdu[kAsduCapacity];
    const std::size_t length =
        kalvor::ClientEncodeResetProcess(qrp, psPointAddress->u16CommonAddress, CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kResetOrTest, {psPointAddress->u32TypeId, 0, COT_ACTIVATION}, length, asdu, value);
}

// Also expects the answer under the caller's u32TypeId at IOA 0, judged by kResetOrTest, so only a
// positive cause-7 answer succeeds.
i16 eClientSendTestCommand(SCLClientParameters *b, u16 c, const PointAddress *psPointAddress,
                           const PointValue *psPointValue, const WriteParams *, i16 *value) {
    u8 asdu[kAsduCapacity];
    const std::size_t length = kalvor::ClientEncodeTestCommand(
        psPointValue->sTime, psPointAddress->u16CommonAddress, CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kResetOrTest, {psPointAddress->u32TypeId, 0, COT_ACTIVATION}, length, asdu, value);
}

// Expects the read's own IOA with COT_REQUEST. Together with kRead, only a refusal of that IOA
// ends the wait before the time-out.
i16 eClientSendRead(SCLClientParameters *b, u16 c, const PointAddress *psPointAddress, const PointValue *,
                    i16 *value) {
    u8 asdu[kAsduCapacity];
    const std::size_t length = kalvor::ClientEncodeRead(psPointAddress->u32IOA, psPointAddress->u16CommonAddress,
                                                        CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kRead, {C_RD_NA_1, psPointAddress->u32IOA, COT_REQUEST}, length, asdu, value);
}

// The ten point-command and parameter services differ only in their encoder and row. Commands use
// kPointCommand; the three parameter types use kParameter.
i16 eClientSendSingleCommand(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeSingleCommand, r, value);
}
i16 eClientSendDoubleCommand(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeDoubleCommand, r, value);
}
i16 eClientSendRegulatingStep(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeRegulatingStep, r, value);
}
i16 eClientSendSetpointNormalized(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeSetpointNormalized, r, value);
}
i16 eClientSendSetpointScaled(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeSetpointScaled, r, value);
}
i16 eClientSendSetpointFloat(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeSetpointFloat, r, value);
}
i16 eClientSendBitstring(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kPointCommand, kalvor::ClientEncodeBitstring, r, value);
}
i16 eClientSendParameterNormalized(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kParameter, kalvor::ClientEncodeParameterNormalized, r, value);
}
i16 eClientSendParameterScaled(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kParameter, kalvor::ClientEncodeParameterScaled, r, value);
}
i16 eClientSendParameterFloat(SCLClientParameters *b, u16 c, const ClientCommandRequest *r, i16 *value) {
    return SendRequest(b, c, kParameter, kalvor::ClientEncodeParameterFloat, r, value);
}

// Carries the address's IOA, unlike the other station-style requests, which use IOA 0. The answer
// is expected as P_AC_NA_1 with the activation cause at that IOA.
i16 eClientSendParameterActivation(SCLClientParameters *b, u16 c, u8 u8Qualifier, const PointAddress *psPointAddress,
                                   i16 *value) {
    u8 asdu[kAsduCapacity];
    const std::size_t length = kalvor::ClientEncodeParameterActivation(
        u8Qualifier, psPointAddress->u16CommonAddress, psPointAddress->u32IOA, CotOf(b, c), asdu, sizeof asdu);
    return SendStation(b, c, kParameter, {P_AC_NA_1, psPointAddress->u32IOA, COT_ACTIVATION}, length, asdu, value);
}

// An unknown type id, or a known family not listed below, gives null. This includes the station
// commands and parameter activation, which take other arguments and cannot fit
// ClientCommandService.
ClientCommandService ClientCommandServiceFor(u32 u32TypeId) {
    const kalvor::IecTypeInfo *info = kalvor::IecTypeLookup(u32TypeId);
    if (info == nullptr) return nullptr;
    switch (info->eFamily) {
    case kalvor::IecFamily::SingleCommand: return eClientSendSingleCommand;
    case kalvor::IecFamily::DoubleCommand: return eClientSendDoubleCommand;
    case kalvor::IecFamily::RegulatingStep: return eClientSendRegulatingStep;
    case kalvor::IecFamily::SetpointNormalized: return eClientSendSetpointNormalized;
    case kalvor::IecFamily::SetpointScaled: return eClientSendSetpointScaled;
    case kalvor::IecFamily::SetpointFloat: return eClientSendSetpointFloat;
    case kalvor::IecFamily::BitstringCommand: return eClientSendBitstring;
    case kalvor::IecFamily::ParameterNormalized: return eClientSendParameterNormalized;
    case kalvor::IecFamily::ParameterScaled: return eClientSendParameterScaled;
    case kalvor::IecFamily::ParameterFloat: return eClientSendParameterFloat;
    default: return nullptr;
    }
}
