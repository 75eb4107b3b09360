/* The stack interface of Kalvor: object life cycle, data and command calls.
 *
 * Every call except KalvorCreate and the text calls returns an i16 error
 * code (0 = success) and writes the reason for a failure through its last
 * argument, an i16 error value; a null value pointer gives
 * APP_ERROR_ERRORVALUE_IS_NULL and nothing else happens. The texts of codes
 * and values come from KalvorErrorCodeString and KalvorErrorValueString.
 *
 * A handle lives from KalvorCreate to a successful KalvorFree; a freed or
 * foreign handle is refused with APP_ERRORVALUE_INVALID_KALVOROBJECT.
 * Records passed in belong to the caller and are copied where kept.
 *
 * The library writes diagnostic lines to the application's standard output.
 *
 * Calls from inside a callback (both roles). Callbacks run on the library's
 * threads (the client's update task and link tasks, the server's link and
 * timer tasks), and some on the application's own: a client's status and
 * debug callbacks on a thread whose send found the link lost, and on the
 * thread of a stop, reload or free that reports its connections down. From
 * inside a callback of an object:
 *   - KalvorStart, KalvorStop, KalvorLoadConfiguration and KalvorFree on
 *     that same object are refused at once with their own code and
 *     APP_ERRORVALUE_INVALID_STATE, and change nothing: they would wait for
 *     the object's own tasks, one of which may be running the callback.
 *     Make them from another thread.
 *   - GetKalvorObjectStatus, KalvorSetDebugOptions, KalvorGetDataTypeAndSize
 *     and the text calls work; so do the server's KalvorUpdate and the
 *     client's requests. A client command waits for its answer meanwhile:
 *     from the update callback it holds the update task back, and should
 *     the update queue fill up meanwhile, the connection reads nothing more
 *     (its answer included) until the callback returns. One made on the
 *     link task of its own connection, from a status, debug or directory
 *     callback, is refused with APP_ERRORVALUE_INVALID_STATE.
 *     While a stop, reload or free of the object runs, life-cycle calls
 *     are refused and requests find it closing; a server's KalvorUpdate
 *     still works from the callbacks its own tasks run meanwhile (a pulse's
 *     termination at a stop), since the stop waits for those tasks.
 *   - Every call on another object works as from any thread, life-cycle
 *     calls included.
 * A client's KalvorStop, KalvorLoadConfiguration and KalvorFree never wait
 * for its update callback: one in progress is left to return on its own,
 * the update it was given counts as delivered, and nothing more reaches it;
 * what is still queued goes to the callback after the next start, once it
 * has returned. So two objects may stop each other from their update
 * callbacks. A stop still waits for a status, debug or directory callback
 * in progress on a link task, up to 20 s (then it fails and the object
 * stays running). A reload drops the queued updates of a server that the
 * new configuration lacks. */
#ifndef KALVOR_API_H
#define KALVOR_API_H

#include "kalvor/kalvor_errors.h"
#include "kalvor/kalvor_records.h"
#include "kalvor/kalvor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text ("21.04.008") and build time. */
KALVOR_EXPORT const char *KalvorGetLibraryVersion(void);
KALVOR_EXPORT const char *KalvorGetLibraryBuildTime(void);

/* ---------------------------------------------------------------------
 * Object life cycle: created (1) -> loaded (2) -> running (3) -> stopped (4)
 * -> freed (5).
 * ------------------------------------------------------------------- */

/* Creates an object of the role in the create record; null on failure with
   APP_ERROR_CREATE_FAILED (or the engine's code) and the reason. */
KALVOR_EXPORT KalvorObject *KalvorCreate(const StackCreateParams *psCreateParams,
                                         i16 *pi16ErrorCode, i16 *pi16ErrorValue);
/* Checks and loads a configuration: in states 1, 2 and 4 the object is then
   loaded; a running object is stopped, reloaded and started again. A refused
   configuration changes nothing. */
KALVOR_EXPORT i16 KalvorLoadConfiguration(KalvorObject *psObject, const StackConfig *psStackConfig,
                                          i16 *pi16ErrorValue);
KALVOR_EXPORT i16 KalvorStart(KalvorObject *psObject, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 KalvorStop(KalvorObject *psObject, i16 *pi16ErrorValue);
/* Stops a running object, then releases it; the handle is dead afterwards. */
KALVOR_EXPORT i16 KalvorFree(KalvorObject *psObject, i16 *pi16ErrorValue);
/* Writes the ObjectState. */
KALVOR_EXPORT i16 GetKalvorObjectStatus(KalvorObject *psObject, u32 *pu32State, i16 *pi16ErrorValue);
/* DebugOption bits below 16, for an object with a loaded configuration. */
KALVOR_EXPORT i16 KalvorSetDebugOptions(KalvorObject *psObject, u32 *pu32Options, i16 *pi16ErrorValue);
/* Data type and size of a type identification's value, for filling a
   PointValue; clears its time, quality and value pointer first. */
KALVOR_EXPORT i16 KalvorGetDataTypeAndSize(KalvorObject *psObject, const PointAddress *psPointAddress,
                                           PointValue *psPointValue, i16 *pi16ErrorValue);
/* Server role: stores count points (address i with value i); with generate
   events 1 a changed point is sent spontaneously. A point of a time-tagged
   type whose time its tag cannot carry (CP56: a year outside 2000..2099, a
   day its month does not have, 1000 ms or more) is refused with
   APP_ERRORVALUE_INVALID_DATETIME_STRUCT; the entries before it stay. */
KALVOR_EXPORT i16 KalvorUpdate(KalvorObject *psObject, u8 u8GenerateEvents,
                               const PointAddress *psPointAddress, const PointValue *psPointValue,
                               u16 u16Count, i16 *pi16ErrorValue);

/* ---------------------------------------------------------------------
 * Client role requests on one server connection (named by the address's
 * IP text and port). They block the calling thread until the outstation
 * answers or the connection's time-out passes. A field that its octets on
 * the wire cannot carry (an address above 16777215, a qualifier, freeze or
 * command state beyond its bits, milliseconds above 999 in a time that is
 * sent) is refused at once and nothing is sent; so is a time that is sent
 * (types 58..64, 103, 107) whose year lies outside 2000..2099 or whose day
 * its month does not have (APP_ERRORVALUE_INVALID_DATETIME_STRUCT), and a
 * request to common address 0, which names no station, or to 65535 with
 * any type but 100, 101, 103 and 105 (APP_ERRORVALUE_INVALID_COMMONADDRESS);
 * a file fetch or directory call to 65535 goes on with the first station
 * that answers.
 * A request the outstation refuses fails with the call's code and a value
 * that names the refusal: APP_ERRORVALUE_COMMAND_REFUSED for a negative
 * confirmation, the value of the cause for causes 44..47,
 * APP_ERRORVALUE_UNEXPECTED_ANSWER for an answer that does not complete the
 * request. A request to the global address 65535 returns with the first
 * station's answer. A request whose connection is lost while it waits fails
 * at once with APP_ERRORVALUE_CLIENT_NOTCONNECTED, also when the connection
 * is up again by then: its answer cannot come on another connection.
 * ------------------------------------------------------------------- */

/* Station commands by type id: 100 interrogation, 101 counter interrogation
   (freeze: CounterFreeze), 103 clock synchronisation, 105 reset process,
   107 test command. */
KALVOR_EXPORT i16 KalvorWrite(KalvorObject *psObject, u32 u32Freeze, const PointAddress *psPointAddress,
                              const PointValue *psPointValue, const WriteParams *psWriteParams,
                              i16 *pi16ErrorValue);
KALVOR_EXPORT i16 KalvorSelect(KalvorObject *psObject, const PointAddress *psPointAddress,
                               const PointValue *psPointValue, const CommandParams *psCommandParams,
                               i16 *pi16ErrorValue);
KALVOR_EXPORT i16 KalvorOperate(KalvorObject *psObject, const PointAddress *psPointAddress,
                                const PointValue *psPointValue, const CommandParams *psCommandParams,
                                i16 *pi16ErrorValue);
/* Operation (CommandOperation) first: 1 deactivates a select, 2 an execute. */
KALVOR_EXPORT i16 KalvorCancel(u32 u32Operation, KalvorObject *psObject,
                               const PointAddress *psPointAddress, const PointValue *psPointValue,
                               const CommandParams *psCommandParams, i16 *pi16ErrorValue);
/* Reads a point. With a point list, the value, quality and time come into
   the PointValue (after the read command and the command time-out when the
   connection is in data transfer). When the client generates its points,
   only the read command is sent: after the command time-out the call
   returns, the value arrives through the update callback and the
   PointValue is not filled. A read the outstation refuses (a point it
   lacks, or any negative mirror of the read) fails at once with the value
   of its cause, and a read whose connection is lost meanwhile fails. A
   point whose connection has been reported lost reads as the loss leaves
   it, invalid (and not topical, but for integrated totals), though the
   update callback may not have been given those marks yet, and so it reads
   until they have been given, though the connection is up again. */
KALVOR_EXPORT i16 KalvorRead(KalvorObject *psObject, const PointAddress *psPointAddress,
                             PointValue *psPointValue, i16 *pi16ErrorValue);
/* Types 110..112: parameter of measured value; 113: parameter activation
   (P_AC_NA_1 with the QPA of u8Qualifier). Each is sent and succeeds only on
   the outstation's positive confirmation; a refusal fails with its value. */
KALVOR_EXPORT i16 KalvorParameterAct(KalvorObject *psObject, const PointAddress *psPointAddress,
                                     const PointValue *psPointValue,
                                     const ParameterActParams *psParameterActParams,
                                     i16 *pi16ErrorValue);
/* Switches a connection between DATA_MODE and TEST_MODE (STARTDT act or
   STOPDT act on a running link). A switch made while the act of the one
   before awaits its confirmation takes effect once that comes; 0 only for
   a switch that will be made. */
KALVOR_EXPORT i16 KalvorClientChangeState(KalvorObject *psObject, const PointAddress *psPointAddress,
                                          u32 u32Mode, i16 *pi16ErrorValue);
/* Writes 1 when the connection is in data transfer. */
KALVOR_EXPORT i16 KalvorClientStatus(KalvorObject *psObject, const PointAddress *psPointAddress,
                                     u32 *pu32Status, i16 *pi16ErrorValue);
/* Fetches file number u16FileName into the connection's file directory.
   Only the answers of the addressed station and object address are taken
   (a fetch from 65535 goes on with the first station whose file is ready);
   a select or call the outstation refuses by mirroring it (P/N set, or a
   cause 44..47) ends the fetch with the refusal's value. */
KALVOR_EXPORT i16 KalvorGetFile(KalvorObject *psObject, const PointAddress *psPointAddress,
                                u16 u16FileName, i16 *pi16ErrorValue);
/* Asks for the server's directory; it arrives through the directory
   callback. The first answer of the addressed station decides the call: 0
   once a directory of it went to the callback; APP_ERRORVALUE_INVALID_FRAMEFORMAT
   for a malformed directory, of which nothing is passed on; the refusal's
   value for a refused call (mirrored with P/N set or a cause 44..47, or a
   directory with such a cause, which lists nothing); a call to 65535 is
   decided by the first station's answer. A directory that comes after the
   first answer, or from another station, still reaches the callback but
   answers nothing. */
KALVOR_EXPORT i16 KalvorListDirectory(KalvorObject *psObject, const PointAddress *psPointAddress,
                                      i16 *pi16ErrorValue);

/* The client engine's connection calls behind KalvorClientChangeState and
   KalvorClientStatus, taking the client engine block in place of the handle. */
KALVOR_EXPORT i16 eChangeClientstate(struct SCLClientParameters *psSCLClientParameters,
                                     const PointAddress *psPointAddress, u32 u32Mode,
                                     i16 *pi16ErrorValue);
KALVOR_EXPORT i16 eCheckClientstatus(struct SCLClientParameters *psSCLClientParameters,
                                     const PointAddress *psPointAddress, u32 *pu32Status,
                                     i16 *pi16ErrorValue);

#ifdef __cplusplus
}
#endif

#endif
