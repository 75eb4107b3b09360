// Command send-and-wait: the sixteen command services of the client engine.
// Each sends one control-direction ASDU on one server connection and waits on
// the caller's thread for the outstation's answer, the loss of the link or
// the connection's command time-out.
//
// Every service takes the engine block and the connection index first and
// the error value last, and returns 0 or an error code; the error value is
// written only on failure.
#pragma once

#include <functional>

#include "protocol/encode_command.h"
#include "kalvor/kalvor_records.h"

struct SCLClientParameters;

using kalvor::ClientCommandRequest;


// Station commands (behind KalvorWrite) and the read.
i16 eClientSendInterrogation(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                             const PointAddress *psPointAddress, const PointValue *psPointValue,
                             const WriteParams *psWriteParams, i16 *pi16ErrorValue);
i16 eClientSendCounterInterrogation(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                    u32 u32Freeze, const PointAddress *psPointAddress,
                                    const PointValue *psPointValue, const WriteParams *psWriteParams,
                                    i16 *pi16ErrorValue);
i16 eClientSendClockSync(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                         const PointAddress *psPointAddress, const PointValue *psPointValue,
                         i16 *pi16ErrorValue);
i16 eClientSendResetProcess(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                            const PointAddress *psPointAddress, const PointValue *psPointValue,
                            const WriteParams *psWriteParams, i16 *pi16ErrorValue);
i16 eClientSendTestCommand(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                           const PointAddress *psPointAddress, const PointValue *psPointValue,
                           const WriteParams *psWriteParams, i16 *pi16ErrorValue);
i16 eClientSendRead(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                    const PointAddress *psPointAddress, const PointValue *psPointValue, i16 *pi16ErrorValue);

// Point commands and parameters, from a filled request.
i16 eClientSendSingleCommand(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                             const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendDoubleCommand(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                             const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendRegulatingStep(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                              const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendSetpointNormalized(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                  const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendSetpointScaled(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                              const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendSetpointFloat(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                             const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendBitstring(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                         const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendParameterNormalized(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                                   const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendParameterScaled(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                               const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
i16 eClientSendParameterFloat(SCLClientParameters *psSCLClientParameters, u16 u16Connection,
                              const ClientCommandRequest *psRequest, i16 *pi16ErrorValue);
// Parameter activation (113): its QPA to the address's common address and
// information object, confirmed like a parameter of a measured value.
i16 eClientSendParameterActivation(SCLClientParameters *psSCLClientParameters, u16 u16Connection, u8 u8Qualifier,
                                   const PointAddress *psPointAddress, i16 *pi16ErrorValue);

// The service of a point-command or parameter type (45..51, 58..64,
// 110..112), or null for any other type.
using ClientCommandService = i16 (*)(SCLClientParameters *, u16, const ClientCommandRequest *, i16 *);
ClientCommandService ClientCommandServiceFor(u32 u32TypeId);

namespace command {

// Runs under the connection's send mutex right before a request's frame
// goes (a command clears its mailbox and notes its request there); opensT1
// tells whether the frame is the first unacknowledged one, now is the tick
// of the send.
struct ClientSendHook {
    void (*pfnBeforeSend)(void *pvContext, bool bOpensT1, u32 u32Now);
    void *pvContext;
};

// The link checks every request makes before its first frame, then the
// send, on the caller's thread: a due S-frame goes first (t2); while a TESTFR
// act awaits its confirmation or the k window is full the frame waits, at
// most u32TimeoutMs, until the link takes it. 0 when it was sent; otherwise
// nothing was sent (or the send failed) and the result is:
//  - i16FailureCode / APP_ERRORVALUE_CLIENT_NOTCONNECTED: data transfer is
//    off, the link went down or the engine ends its waits;
//  - i16FailureCode / APP_ERRORVALUE_COMMAND_TIMEOUT: the link did not take
//    the frame within the time-out;
//  - APP_ERROR_INVALID_SFRAMEFORMAT with -4539 or -4540: t1 ran out with the
//    credit used up or a frame unacknowledged (the link reconnects);
//  - the S-frame's or the send's own code and value.
// pu8Frame is a whole I-frame APDU whose sequence numbers the send writes.
i16 ClientSendWhenReady(SCLClientParameters *psSCLClientParameters, u16 u16Connection, const u8 *pu8Frame,
                        u16 u16Length, u32 u32TimeoutMs, i16 i16FailureCode, const ClientSendHook *psHook,
                        i16 *pi16ErrorValue);

// How a received answer is judged: the rows of the members' table.
enum class Match : u8 {
    Station,    // the expected type and IOA 0
    Command,    // the request's type and the IOA of its entry
    Parameter,  // as Command, and cause 7, 10 or a refusal (44..47), either P/N
    Refusal,    // the read: only its refusal (44..47, or any negative answer); else the time-out or the link ends the wait
};

enum class Success : u8 {
    Confirmation,             // positive, cause 7
    ConfirmationOrTerm,       // positive, cause 7 or 10
    ByRequest,                // request cause 8: positive 9; else positive 7 or 10
    Positive,                 // positive, cause 7 or 10
    TimeOutWithLink,          // the time-out passes with the link up
};

struct Member {
    Match eMatch;
    Success eSuccess;
    i16 i16FailureCode;
};

// One received answer, as the mailbox holds it.
struct Answer {
    u32 u32TypeId;
    u32 u32IOA;
    u32 u32COT;
    u8 u8Negative;
};

// What a service waits for.
struct Expectation {
    u32 u32TypeId;
    u32 u32IOA;
    u32 u32RequestCause;
};

bool Matches(const Member &member, const Expectation &expected, const Answer &answer);
// 0 when the matched answer is a success; else the member's failure code,
// with the error value naming the refusal: by the answer's cause (44..47),
// a negative confirmation as such, any other answer as unexpected.
i16 Judge(const Member &member, const Expectation &expected, const Answer &answer, i16 *pi16ErrorValue);

// The common sequence: link checks, send of the ASDU (from its type
// identification on), then the wait. Runs one command per connection at a
// time: a second caller waits its turn. Every failure is the member's
// failure code; a frame that could not go has the reason of
// ClientSendWhenReady as its value.
i16 SendAndWait(SCLClientParameters *psSCLClientParameters, u16 u16Connection, const Member &member,
                const Expectation &expected, const u8 *pu8Asdu, u16 u16AsduLength, i16 *pi16ErrorValue);

// Test seam: runs on the waiting thread after each slice of a command's wait
// that ended without an answer, before the wait looks at the link; it may
// hold the thread there. Empty removes it.
using WaitSliceHook = std::function<void(u16 connection)>;
void SetWaitSliceHookForTest(WaitSliceHook hook);

}  // namespace command
