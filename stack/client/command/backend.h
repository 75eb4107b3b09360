// Request back-ends of the client engine: the entry points behind the
// client request exports. Each checks its request against the loaded
// configuration, the point list and the live state of the addressed
// connection in a fixed order, then hands it to a command service or a
// link sender. They run on the API caller's thread, after the export has
// checked the handle, the records, the role and the state.
//
// Every back-end returns 0 or its failure code and writes the error value
// (its last argument) only when it fails.
#pragma once

#include "client/command/command_send.h"
#include "kalvor/kalvor_records.h"

struct SCLClientParameters;

// Shared lookups.
// The request's common address is known: 65535 for the broadcast types
// (100, 101, 103, 105); with a point list one of the addresses of any
// server connection; in auto-generate mode any.
bool ClientCheckCommonAddress(const SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress);
// ClientFindServerConnection (the lookup by port and IP text) is the engine
// block's (config/engine_block.h).
// The common address of a request that goes on the wire names a station:
// never 0 (no station), and 65535 (every station) only for the station
// commands that every station answers (100, 101, 103, 105). Refused with
// APP_ERRORVALUE_INVALID_COMMONADDRESS, before the connection is looked up.
bool ClientCheckRequestAddress(const PointAddress *psPointAddress);

// Day 1..31, month 1..12, year 1900..2100, hour 0..23, minute and second
// 0..59; APP_ERROR_TIMESTRUCT_INVALID with APP_ERRORVALUE_INVALID_DATETIME_STRUCT.
// A time that goes on the wire (58..64, 103, 107) must besides be one its
// octets carry as it is (AsduCp56Carries: years 2000..2099, a calendar
// date, milliseconds below 1000), else the request is refused with its own
// code and APP_ERRORVALUE_INVALID_DATETIME_STRUCT.
i16 eCheckTimeStruct(SETTime sTime, i16 *pi16ErrorValue);

// Station commands: 100, 101, 103, 105, 107.
i16 eClientWrite(SCLClientParameters *psSCLClientParameters, u32 u32Freeze, const PointAddress *psPointAddress,
                 const PointValue *psPointValue, const WriteParams *psWriteParams, i16 *pi16ErrorValue);

namespace backend {
// Behind KalvorClientChangeState and the export eChangeClientstate. In the
// loaded and stopped states (no link records) only the mode is stored.
i16 ChangeClientstate(SCLClientParameters *psSCLClientParameters, bool bRunning,
                      const PointAddress *psPointAddress, u32 u32Mode, i16 *pi16ErrorValue);
// Behind KalvorClientStatus and the export eCheckClientstatus.
i16 CheckClientstatus(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                      u32 *pu32Status, i16 *pi16ErrorValue);
}  // namespace backend

// Point commands.
i16 eClientSelect(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                  const PointValue *psPointValue, const CommandParams *psCommandParams, i16 *pi16ErrorValue);
i16 eClientOperate(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                   const PointValue *psPointValue, const CommandParams *psCommandParams, i16 *pi16ErrorValue);
i16 eClientCancel(SCLClientParameters *psSCLClientParameters, u32 u32Operation, const PointAddress *psPointAddress,
                  const PointValue *psPointValue, const CommandParams *psCommandParams, i16 *pi16ErrorValue);

// Request builders: fill a request and run the send-and-wait of its family.
i16 eClientSelectRequest(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                         const PointAddress *psPointAddress, const PointValue *psPointValue,
                         const CommandParams *psCommandParams, i16 *pi16ErrorValue);
i16 eClientOperateRequest(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                          const PointAddress *psPointAddress, const PointValue *psPointValue,
                          const CommandParams *psCommandParams, i16 *pi16ErrorValue);
i16 eClientCancelRequest(SCLClientParameters *psSCLClientParameters, u16 u16Connection, u32 u32Operation,
                         const PointAddress *psPointAddress, const PointValue *psPointValue,
                         const CommandParams *psCommandParams, i16 *pi16ErrorValue);

// Parameters of measured values (110..112) and parameter activation (113),
// each sent and successful only on its positive confirmation.
i16 eClientParameterActMeasuredValue(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                                     const PointValue *psPointValue, const ParameterActParams *psParameterActParams,
                                     i16 *pi16ErrorValue);
i16 eClientSendParameterOfMeasuredValue(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                        const PointAddress *psPointAddress, const PointValue *psPointValue,
                                        const ParameterActParams *psParameterActParams, i16 *pi16ErrorValue);
i16 eClientParameterActivation(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                               const ParameterActParams *psParameterActParams, i16 *pi16ErrorValue);

// Reads a point: with a point list its stored value (after a read command
// when the link is up); in auto-generate mode only the read command, whose
// answer arrives through the update callback. A refused read fails with the
// refusal's value.
// The value octets go to the caller's buffer when pvValue is set (u32DataSize
// says how large it is; it is never reallocated); when pvValue is null a
// buffer is taken with TgtAllocMem, which the caller releases with TgtFreeMem.
i16 eClientRead(SCLClientParameters *psSCLClientParameters, const PointAddress *psPointAddress,
                PointValue *psPointValue, i16 *pi16ErrorValue);
