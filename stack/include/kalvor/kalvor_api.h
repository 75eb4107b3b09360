/* The stack interface of Kalvor: object life cycle, data and command calls.
 *
 * Every call except KalvorCreate and the text calls returns an i16 error
 * code (0 = success) and writes the reason for a failure through its last
 * argument, an i16 error value; a null value pointer gives
 * APP_ERROR_ERRORVALUE_IS_NULL and nothing else happens. Most calls leave
 * the value as it was when they succeed (a few set it to 0): read it after
 * a failure only. The texts of codes and values come
 * from KalvorErrorCodeString and KalvorErrorValueString.
 *
 * A handle lives from KalvorCreate to a successful KalvorFree; a null,
 * freed or foreign handle is refused with APP_ERRORVALUE_INVALID_KALVOROBJECT
 * (checked first after the value pointer). A null record that a call needs
 * gives APP_ERRORVALUE_INVALID_INPUTPARAMETERS. Records passed in belong to
 * the caller and are copied where kept; none is kept after the call returns.
 *
 * A PointValue handed in (KalvorWrite, KalvorSelect, KalvorOperate,
 * KalvorCancel, KalvorParameterAct of types 110..112, KalvorUpdate) always
 * has its time checked, whatever its type, also a type that sends no time:
 * day 1..31, month 1..12, year 1900..2100, hour 0..23, minute and second
 * 0..59 (milliseconds, microseconds, weekday and the summer flag are not
 * looked at here), else the call's code with
 * APP_ERRORVALUE_INVALID_DATETIME_STRUCT. A zeroed SETTime (day 0) fails
 * this, and so does a value KalvorGetDataTypeAndSize filled, since it
 * clears the time: set one, for example with
 * TgtGetTime(TGT_TIME_LOCAL, &value.sTime, &errorValue). A time that goes
 * on the wire must besides be one CP56Time2a carries as it is (year
 * 2000..2099, a day its month has, milliseconds 0..999): the commands
 * 58..64 and the station commands 103 and 107 of a client, the types
 * 30..40 a server is updated with. KalvorRead reads no time, it writes one.
 * The value bytes are laid out as u32DataType says (DataTypeCode) and
 * u32DataSize counts them; the point commands, KalvorParameterAct of types
 * 110..112 and KalvorUpdate need pvValue (else
 * APP_ERRORVALUE_INVALID_DATAPOINTER) and refuse a data type or size other
 * than the point's, or for a client that generates its points the type's
 * (APP_ERRORVALUE_INVALID_DATATYPE, APP_ERRORVALUE_INVALID_DATASIZE).
 *
 * KalvorUpdate besides takes a server object only
 * (APP_ERRORVALUE_INVALID_APPFLAG) in states 2..4 (else
 * APP_ERRORVALUE_INVALID_STATE) and a count of 1 or more
 * (APP_ERRORVALUE_INVALIDUPDATE_COUNT); each entry, in order, names a type
 * 1, 3, 5, 7, 9, 11, 13, 15, 21, 30..40 or 110..112 (else
 * APP_ERRORVALUE_INVALID_TYPEID) and a point of the loaded list with that
 * type, common address and address (else
 * APP_ERRORVALUE_UPDATEOBJECT_NOTFOUND).
 *
 * The library writes diagnostic texts of its own to the application's
 * standard output, from its own tasks: a standard output that blocks (a
 * pipe nobody reads, once full) holds the task that writes; a connection's
 * link task then reads and acknowledges nothing more.
 *
 * When the machine runs short (memory, threads, descriptors), no call ends
 * the process or lets an exception out: each fails with a code, leaves the
 * object as its comment says for a failed call, and works again once the
 * resource is back.
 *   - Memory: APP_ERRORVALUE_NO_MEMORY with the call's own code (any call
 *     that takes an object, and KalvorCreate) or, inside a load or a start,
 *     with the failing step's (APP_ERROR_INITIALIZE,
 *     APP_ERROR_CHECKALLOCLOGICNODE, APP_ERROR_PHYSICALINITIALIZE_FAILED,
 *     APP_ERROR_DATALINKINITIALIZE_FAILED); a platform step's EC_MEMORY
 *     with EV_OUT_OF_MEMORY.
 *   - A thread: EC_TASK_CREATE with the errno (EAGAIN, 11), from
 *     KalvorStart and from KalvorLoadConfiguration of a running object
 *     (which starts it again).
 *   - A descriptor, once the process (EMFILE, 24) or the system (ENFILE,
 *     23) has all it may open: the failing step's code with that errno as
 *     a positive value, never APP_ERRORVALUE_NO_MEMORY. KalvorStart of
 *     either role makes wake-up descriptors (APP_ERROR_INITIALIZE,
 *     APP_ERROR_DATALINKINITIALIZE_FAILED) and sockets (EC_SOCKET_CREATE):
 *     the listening ones, and a dialling client's connection sockets; a
 *     listening server makes its wake-up descriptors at
 *     KalvorLoadConfiguration (the same two codes). A client connects from
 *     its own task, not from the call.
 * KalvorStop, KalvorFree, GetKalvorObjectStatus and the text calls need no
 * memory: none of them fails for want of it. A library task that meets
 * such a shortage while the object runs fails no call: the connection it
 * serves ends as a loss (a client's status callback reports it down and
 * its requests waiting on it fail with APP_ERRORVALUE_CLIENT_NOTCONNECTED)
 * and is made again later as after any loss (a server listens on); the
 * other connections and the process go on.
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
 * in progress on a link task, up to 20 s (then it fails with its own code
 * and APP_ERRORVALUE_INVALID_STATE, and the object reads running though a
 * client does nothing more: see KalvorStop). A reload drops the queued
 * updates of a server that the new configuration lacks; a free drops every
 * queued update (see KalvorFree). */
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

/* Creates an object of the role in the create record (state 1) and returns
   its handle, with code 0; the create record is copied. Null on failure,
   with the code in *pi16ErrorCode (APP_ERROR_CREATE_FAILED) and the reason
   in *pi16ErrorValue: a null create record
   APP_ERRORVALUE_INVALID_KALVORPARAMETERS, a role other than APP_SERVER or
   APP_CLIENT APP_ERRORVALUE_INVALID_APPFLAG, a callback of the other role
   that is checked (StackCreateParams says which) that callback's value
   (server: update APP_ERRORVALUE_UPDATECALLBACK_CLIENTONLY, directory
   APP_ERRORVALUE_DIRECTORYCALLBACK_CLIENTONLY, client status
   APP_ERRORVALUE_INVALID_STATUSCALLBACK; client: select, operate, cancel,
   read, activation termination APP_ERRORVALUE_SELECTCALLBACK_SERVERONLY,
   _OPERATECALLBACK_SERVERONLY, _CANCELCALLBACK_SERVERONLY,
   _READCALLBACK_SERVERONLY, _ACTTERMCALLBACK_SERVERONLY, server status
   APP_ERRORVALUE_INVALID_STATUSCALLBACK; the first in this order wins),
   no memory APP_ERRORVALUE_NO_MEMORY. A client given a clock
   synchronisation, counter interrogation or parameter act callback is
   created all the same. A null code pointer gives null (and
   APP_ERRORVALUE_ERRORCODE_IS_NULL when the value pointer is set); a null
   value pointer gives null with APP_ERROR_CREATE_FAILED. No callback is
   required; one left null is not called, and a server then refuses the
   request the callback would have decided, with a negative confirmation
   (P/N 1, once per common address of the server for a request to 65535):
   select, execute (operate), clock synchronisation, a parameter of a
   measured value (110..112) and a counter interrogation that freezes or
   resets (FRZ 1..3) with an activation confirmation (cause 7), a
   deactivation of a select or an execute (cancel) with a deactivation
   confirmation (cause 9). A server without an activation termination
   callback ends every short or long pulse with a negative activation
   termination (cause 10). A read without a read callback is answered with
   the point as stored, and a counter interrogation without a freeze by
   the library itself. A request to an object or station address the
   server lacks is refused as unknown first (cause 47), whatever the
   callbacks. Release the object with KalvorFree. */
KALVOR_EXPORT KalvorObject *KalvorCreate(const StackCreateParams *psCreateParams,
                                         i16 *pi16ErrorCode, i16 *pi16ErrorValue);
/* Checks the whole configuration (the role's part of the StackConfig, see
   the configuration records for every rule) before anything changes, then
   copies it (point lists and connection records too): from states 1, 2
   and 4 the object is loaded (2); a running object is stopped, reloaded
   and started again (3). No socket is opened by a load: a port that is
   taken shows at the start. Codes and what each leaves:
   - APP_ERROR_ERRORVALUE_IS_NULL: a null value pointer; nothing written.
   - APP_ERROR_LOADCONFIG_FAILED with APP_ERRORVALUE_INVALID_KALVOROBJECT
     (null handle), APP_ERRORVALUE_INVALID_INPUTPARAMETERS (null
     configuration) or APP_ERRORVALUE_INVALID_STATE (state 5, another
     life-cycle call of the object running, or a call from one of its own
     callbacks): nothing changes.
   - A refused configuration, APP_ERROR_LOADCONFIG_FAILED or
     APP_ERROR_CHECKALLOCLOGICNODE with the value that names the field
     (the first fault; APP_ERRORVALUE_NO_MEMORY when the check runs out of
     memory): nothing changes, a running object goes on running.
   - After the check, the failing step's code and value, with the state it
     reached. A running object that fails to stop (APP_ERROR_LOADCONFIG_FAILED
     with the value KalvorStop gives) reads state 3 with the old
     configuration, a client so left doing nothing more until a later
     stop, reload or free succeeds (see KalvorStop). A copy that runs out
     of memory or of another platform resource (its step's code:
     APP_ERROR_INITIALIZE, APP_ERROR_CHECKALLOCLOGICNODE,
     APP_ERROR_PHYSICALINITIALIZE_FAILED or
     APP_ERROR_DATALINKINITIALIZE_FAILED with APP_ERRORVALUE_NO_MEMORY, a
     listening server's wake-up descriptor APP_ERROR_INITIALIZE or
     APP_ERROR_DATALINKINITIALIZE_FAILED with the errno (EMFILE 24),
     EC_MEMORY with EV_OUT_OF_MEMORY, a semaphore's EC_SEM_CREATE) leaves
     the object without a configuration, the old one released, in state
     1, 2 or 4 (a running object in 4): KalvorStart, KalvorSetDebugOptions
     and KalvorUpdate are refused with APP_ERRORVALUE_INVALID_STATE until
     a load succeeds. A client holding updates it has not yet handed to its
     update callback needs memory to carry them over before it releases
     the old configuration; without it (EC_MEMORY, EV_OUT_OF_MEMORY) it
     keeps the old one, in state 2 or 4 (a running client in 4). The start
     of a reloaded running object fails with KalvorStart's codes (a
     listening port taken: EC_SOCKET_BIND with EADDRINUSE) and leaves it
     loaded (2) with the new configuration, which KalvorUpdate and
     KalvorSetDebugOptions serve and a later KalvorStart starts. */
KALVOR_EXPORT i16 KalvorLoadConfiguration(KalvorObject *psObject, const StackConfig *psStackConfig,
                                          i16 *pi16ErrorValue);
/* Starts the engine's tasks and connections of a loaded or stopped object
   (state 2 or 4, a configuration loaded); it is then running (3). The
   sockets are opened here (a listener binds its port, a dial-out server
   its local port 2400); no connection is waited for: a client dials, a
   server listens, from here on. Codes:
   - APP_ERROR_ERRORVALUE_IS_NULL: a null value pointer; nothing written.
   - APP_ERROR_START_FAILED with APP_ERRORVALUE_INVALID_KALVOROBJECT (null
     handle) or APP_ERRORVALUE_INVALID_STATE (another state, no
     configuration after a failed load, another life-cycle call of the
     object running, or a call from one of its own callbacks).
   - The failing step's platform or engine code with its value: a socket
     that cannot be opened EC_SOCKET_CREATE, EC_SOCKET_KEEP_ALIVE,
     EC_SOCKET_BIND (a port taken: EADDRINUSE; an address that does not
     parse: EV_INVALID_VALUE) or EC_SOCKET_LISTEN with the errno, a
     wake-up descriptor APP_ERROR_INITIALIZE or
     APP_ERROR_DATALINKINITIALIZE_FAILED with the errno (EMFILE 24), a task
     EC_TASK_CREATE with the errno (EAGAIN 11), a semaphore EC_SEM_GET, no
     memory EC_MEMORY or the step's code with APP_ERRORVALUE_NO_MEMORY
     (see the head of this file).
   A failed start takes down what it had started and leaves the state and
   the configuration as they were: a later KalvorStart tries again. */
KALVOR_EXPORT i16 KalvorStart(KalvorObject *psObject, i16 *pi16ErrorValue);
/* Stops a running object (3 -> 4): ends its connections and tasks and
   every request waiting on them; the configuration stays loaded. Any
   other state: APP_ERRORVALUE_INVALID_STATE. A client acknowledges on each
   connection the I frames it took in before it closes it, and reports each
   connection that was in data transfer down to its status callback (what
   the callback returns fails nothing); it waits up to 50 ms, all its
   connections at once, for the outstations to close after they have read
   what it sent last (an outstation that keeps its side open costs the
   stop the whole 50 ms). A task of the object that has not ended within
   20 s (held in a callback of the application) fails the stop:
   APP_ERROR_STOP_FAILED with APP_ERRORVALUE_INVALID_STATE. The object then
   reads running (3), but a client so left does nothing more: its
   connections are ended and read so everywhere (KalvorClientStatus writes
   0 and fails with APP_ERRORVALUE_CLIENT_NOTCONNECTED, as every request
   and the file calls do, file transfer on or off), no new one is made,
   its update callback gets nothing and KalvorStart is refused. Each
   connection is reported down to the status callback once: the one whose
   task holds the callback by that task, once the callback returns (after
   the report it holds). A later stop (reload, free), once the callback
   has returned, finishes the work and succeeds without reporting them
   again (while it is still held it fails the same way); a start then runs
   the object again. */
KALVOR_EXPORT i16 KalvorStop(KalvorObject *psObject, i16 *pi16ErrorValue);
/* Stops a running object, then releases it and everything it allocated
   (states 1..4); the handle is dead afterwards, also to every other call.
   A client's updates still queued for its update callback are dropped:
   they were accepted and acknowledged, and the outstation does not send
   them again. An application that needs them switches the connections to
   TEST_MODE first (a connection reported down has taken in its last frame)
   and frees once its update callback has had what it expects; nothing
   tells when the queue is empty. A failed free leaves the object as it
   was; one whose stop fails returns APP_ERROR_FREE_FAILED with the stop's
   value, the object left as a failed stop leaves it (see KalvorStop). */
KALVOR_EXPORT i16 KalvorFree(KalvorObject *psObject, i16 *pi16ErrorValue);
/* Writes the ObjectState into *pu32State (null:
   APP_ERRORVALUE_INVALID_INPUTPARAMETERS); works in every state and from
   any thread. */
KALVOR_EXPORT i16 GetKalvorObjectStatus(KalvorObject *psObject, u32 *pu32State, i16 *pi16ErrorValue);
/* Replaces the debug options of the loaded configuration with the bits at
   *pu32Options (read only; DebugOption bits below 16, else
   APP_ERRORVALUE_INVALID_DEBUG_OPTION) in states 2..4 with a configuration
   loaded, else APP_ERRORVALUE_INVALID_STATE. The next load takes the
   configuration's own bits again. */
KALVOR_EXPORT i16 KalvorSetDebugOptions(KalvorObject *psObject, u32 *pu32Options, i16 *pi16ErrorValue);
/* Data type and size of a type identification's value (the PointAddress's
   u32TypeId), for filling a PointValue: writes u32DataType and u32DataSize.
   It first clears sTime, u16Quality and pvValue (to null: point it at your
   value bytes afterwards) and leaves the other fields; the cleared time is
   one no call accepts, so set a time before the value is used. Types with
   a value here: 1, 3, 5, 7, 9, 11, 13, 15, 30..37, 45..51, 58..64 and
   110..112; any other (21 and 38..40 included) gives
   APP_ERRORVALUE_INVALID_TYPEID, with the fields already cleared. Works for
   either role in any state; reads nothing of the object's configuration. */
KALVOR_EXPORT i16 KalvorGetDataTypeAndSize(KalvorObject *psObject, const PointAddress *psPointAddress,
                                           PointValue *psPointValue, i16 *pi16ErrorValue);
/* Server role: stores count points (address i with value i); with generate
   events 1 a changed point is sent spontaneously. A point of a time-tagged
   type whose time its tag cannot carry (CP56: a year outside 2000..2099, a
   day its month does not have, 1000 ms or more) is refused with
   APP_ERRORVALUE_INVALID_DATETIME_STRUCT; the entries before it stay.
   A value, quality flag or time field the point's type cannot carry is
   refused the same way with APP_ERRORVALUE_INVALID_UPDATE_VALUE, nothing of
   it stored or sent: single point 0..1, double point and protection event
   (38) 0..3, step position -64..63 (the value's octet signed), start events
   (39) 0..63, output circuits (40) 0..15; bitstrings, normalised and scaled
   values, counters and short floats (NaN and infinities too) take any
   value. Quality: IV, NT, SB and BL, with OV for step positions,
   bitstrings and measured values, the transient flag for step positions
   and EI for protection events; counters IV, CA and CY only. Types 21 and
   110..112, whose objects carry no quality, take any quality and keep
   none. Elapsed time of 38..40 0..59999 ms; time-tag invalid flag of the
   time-tagged types 30..40 0 or 1. The other types carry neither: their
   elapsed time and time-tag invalid flag are not looked at, nor kept.
   The read callback's refresh of a point takes every field the callback
   changed (value, quality, time, date alone included, time-tag invalid
   flag), checked the same way (one refused is not taken, and the debug
   callback says why), and one that changes the point goes to the other
   connections as a spontaneous event, as this call's with events would.
   The reader gets it once, in the read's reply; when that reply does not
   reach the reader (its connection ends before the reply goes or is
   acknowledged), the change goes as a spontaneous event to the next client
   of the reader's connection, after the events queued before it. */
KALVOR_EXPORT i16 KalvorUpdate(KalvorObject *psObject, u8 u8GenerateEvents,
                               const PointAddress *psPointAddress, const PointValue *psPointValue,
                               u16 u16Count, i16 *pi16ErrorValue);

/* ---------------------------------------------------------------------
 * Client role requests on one server connection (named by the address's
 * IP text and port). Each needs a client object (else
 * APP_ERRORVALUE_INVALID_APPFLAG) that is running (else
 * APP_ERRORVALUE_INVALID_STATE; KalvorClientChangeState also takes states
 * 2 and 4). A connection that no loaded server has the address's port and
 * IP text of gives APP_ERRORVALUE_INVALID_CA (KalvorWrite:
 * APP_ERRORVALUE_INVALID_COMMONADDRESS). Commands, parameters and file
 * calls need their connection in data transfer (else
 * APP_ERRORVALUE_CLIENT_NOTCONNECTED) and in DATA_MODE (else
 * APP_ERRORVALUE_INVALID_CONNECTION_MODE), both checked before anything
 * goes out. With a point list, KalvorWrite, KalvorClientStatus,
 * KalvorGetFile and KalvorListDirectory refuse a common address that no
 * loaded server connection lists (APP_ERRORVALUE_INVALID_COMMONADDRESS);
 * the point calls look the point up by it instead
 * (APP_ERRORVALUE_INVALID_IOA when it is not there). They block the
 * calling thread until the outstation answers or the connection's time-out
 * passes. A field that its octets on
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
 * Every failure of these calls is the call's own code. One whose frame
 * could not go has a value that names why: the connection's t1 run out
 * with its window full (APP_ERRORVALUE_KVALUE_REACHED_T1_TIMEOUT_FAILED) or
 * with a frame unacknowledged (APP_ERRORVALUE_LASTIFRAME_T1_TIMEOUT_FAILED),
 * after which the connection is made again; the errno of a send that
 * broke. A debug callback that answers the record of a sent frame
 * (DEBUG_OPTION_TX) with a code other than 0 fails the call after its
 * frame went, with the value the callback wrote: the outstation has the
 * frame and may carry it out (a switch of mode whose act it was is made
 * all the same).
 * ------------------------------------------------------------------- */

/* Station commands by type id: 100 interrogation (WriteParams u32Qualifier
   20..36), 101 counter interrogation (u32Qualifier 37..41, else
   APP_ERRORVALUE_INVALID_COT; u32Freeze a CounterFreeze 0..3, else
   APP_ERRORVALUE_INVALID_QUALIFIER; read for 101 only), 103 clock
   synchronisation (sends the PointValue's time), 105 reset process
   (u8ResetQualifier 1 or 2, else APP_ERRORVALUE_INVALID_QRP), 107 test
   command (sends the PointValue's time); any other type
   APP_ERRORVALUE_INVALID_TYPEID. All three records are needed; the value's
   time is checked for every type (see above) after the connection's
   checks. 0 on the outstation's positive activation confirmation (100,
   101 and 103: or termination); no answer within the command time-out:
   APP_ERRORVALUE_COMMAND_TIMEOUT. */
KALVOR_EXPORT i16 KalvorWrite(KalvorObject *psObject, u32 u32Freeze, const PointAddress *psPointAddress,
                              const PointValue *psPointValue, const WriteParams *psWriteParams,
                              i16 *pi16ErrorValue);
/* Point commands 45..51 and 58..64 (KalvorSelect, KalvorOperate,
   KalvorCancel; all three records needed). In this order: pvValue set
   (APP_ERRORVALUE_INVALID_DATAPOINTER), the value's time (see above, and
   CP56Time2a for 58..64), CommandParams u32Qualifier 0..3
   (APP_ERRORVALUE_INVALID_QUALIFIER), the common address (not 0 nor
   65535), the connection, then the point: with a point list it must be in
   the list (else APP_ERRORVALUE_INVALID_IOA) with the value's data type and
   size,
   and a select needs its control model SELECT_BEFORE_OPERATE
   (APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT); when the client
   generates its points the value must have its type's data type and size
   (KalvorGetDataTypeAndSize gives them); an address above 16777215 gives
   APP_ERRORVALUE_INVALID_IOA. The state in the value's first octet must fit
   its element (single 0..1, double and step 0..3, else
   APP_ERRORVALUE_INVALID_COMMAND_VALUE); then the link. 0 on the
   outstation's first positive answer: a select or an execute its
   activation confirmation or termination, a cancel its deactivation
   confirmation. */
KALVOR_EXPORT i16 KalvorSelect(KalvorObject *psObject, const PointAddress *psPointAddress,
                               const PointValue *psPointValue, const CommandParams *psCommandParams,
                               i16 *pi16ErrorValue);
KALVOR_EXPORT i16 KalvorOperate(KalvorObject *psObject, const PointAddress *psPointAddress,
                                const PointValue *psPointValue, const CommandParams *psCommandParams,
                                i16 *pi16ErrorValue);
/* Operation (CommandOperation) first: 1 deactivates a select, 2 an execute
   (else APP_ERRORVALUE_INVALID_OPERATION_FLAG, checked right after the
   handle and the records). */
KALVOR_EXPORT i16 KalvorCancel(u32 u32Operation, KalvorObject *psObject,
                               const PointAddress *psPointAddress, const PointValue *psPointValue,
                               const CommandParams *psCommandParams, i16 *pi16ErrorValue);
/* Reads a monitored point (types 1..40, else APP_ERRORVALUE_INVALID_TYPEID;
   the common address must name one station: not 0, not 65535; an address
   above 16777215 gives APP_ERRORVALUE_INVALID_IOA). The PointValue is only
   written, its time is not checked.
   With a point list the point must be in it (else
   APP_ERRORVALUE_INVALID_IOA). While the connection is in data transfer the
   read command goes first and the call returns after the command time-out
   (at least 3 s), however soon the reply came, and returns 0 whether the
   outstation answered or not (its reply, if any, arrives as monitor data);
   without data transfer nothing is sent and the stored value is given at
   once. Then pvValue, u32DataSize (the point's size), u32DataType,
   u16Quality and sTime are written; the other fields are left.
   - pvValue set: the caller's buffer, whose size u32DataSize must give on
     the way in; one smaller than the point's value gives
     APP_ERRORVALUE_INVALID_DATASIZE (after the read command went) and
     nothing is written. The buffer is filled, never reallocated.
   - pvValue null: the library allocates the value with the platform
     allocator and stores the pointer in pvValue. It is the caller's: release
     it with TgtFreeMem(value.pvValue, NULL) once read, and set pvValue back
     to null (or to a buffer) before the next read, or each read allocates
     anew and the earlier block is lost.
   When the client generates its points, only the read command is sent:
   after the command time-out the call returns, the value arrives through
   the update callback and the PointValue is not touched. A read the
   outstation refuses (a point it lacks, or any negative mirror of the
   read) fails at once with the value of its cause, and a read whose
   connection is lost meanwhile fails. A point whose connection has been
   reported lost reads as the loss leaves it, invalid (and not topical, but
   for integrated totals), though the update callback may not have been
   given those marks yet, and so it reads until they have been given,
   though the connection is up again. */
KALVOR_EXPORT i16 KalvorRead(KalvorObject *psObject, const PointAddress *psPointAddress,
                             PointValue *psPointValue, i16 *pi16ErrorValue);
/* Types 110..112: parameter of measured value (u8Qualifier a KindOfParameter
   0..4, else APP_ERRORVALUE_INVALID_QUALIFIER; pvValue, the value's time and
   the point are checked as for a point command); 113: parameter activation
   (P_AC_NA_1 with the QPA of u8Qualifier 0..3; the PointValue is not read;
   QPA 1 needs address 0, else APP_ERRORVALUE_INVALID_IOA); any other type
   APP_ERRORVALUE_INVALID_TYPEID. All three records are needed. Each is sent
   and succeeds only on the outstation's positive confirmation; a refusal
   fails with its value. */
KALVOR_EXPORT i16 KalvorParameterAct(KalvorObject *psObject, const PointAddress *psPointAddress,
                                     const PointValue *psPointValue,
                                     const ParameterActParams *psParameterActParams,
                                     i16 *pi16ErrorValue);
/* Switches a connection between DATA_MODE and TEST_MODE (STARTDT act or
   STOPDT act on a running link). A port of 0 or another mode gives
   APP_ERRORVALUE_INVALID_INPUTPARAMETERS; no connection with the address's
   port and IP text APP_ERRORVALUE_INVALID_CA. In states 2 and 4 only the
   mode the next start takes is stored. A switch made while the act of the
   one before awaits its confirmation takes effect once that comes; 0 only
   for a switch that will be made. */
KALVOR_EXPORT i16 KalvorClientChangeState(KalvorObject *psObject, const PointAddress *psPointAddress,
                                          u32 u32Mode, i16 *pi16ErrorValue);
/* Writes 1 into *pu32Status and returns 0 when the connection is in data
   transfer; otherwise writes 0 and fails with
   APP_ERRORVALUE_CLIENT_NOTCONNECTED. A port of 0 or a null status pointer
   gives APP_ERRORVALUE_INVALID_INPUTPARAMETERS. Every failure (an object
   not running: APP_ERRORVALUE_INVALID_STATE) writes 0 through a status
   pointer that is set. */
KALVOR_EXPORT i16 KalvorClientStatus(KalvorObject *psObject, const PointAddress *psPointAddress,
                                     u32 *pu32Status, i16 *pi16ErrorValue);
/* Fetches file number u16FileName into the connection's file directory
   (the connection needs u8FileTransferEnable 1, else
   APP_ERRORVALUE_FILETRANSFER_DISABLED; common address not 0; address up
   to 16777215), waiting up to the connection's file-transfer time-out.
   Only the answers of the addressed station and object address are taken
   (a fetch from 65535 goes on with the first station whose file is ready);
   a select or call the outstation refuses by mirroring it (P/N set, or a
   cause 44..47) ends the fetch with the refusal's value. A file the
   system has no memory to open ends it with APP_ERRORVALUE_NO_MEMORY,
   one that cannot be opened otherwise APP_ERRORVALUE_FILE_OPEN_FAILED. */
KALVOR_EXPORT i16 KalvorGetFile(KalvorObject *psObject, const PointAddress *psPointAddress,
                                u16 u16FileName, i16 *pi16ErrorValue);
/* Asks for the server's directory (file transfer enabled on the
   connection, as for KalvorGetFile); it arrives through the directory
   callback, whose listing belongs to the library. The first answer of the addressed station decides the call: 0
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
   KalvorClientStatus, taking the client engine block (the handle's
   psSCLClientParameters) in place of the handle; a pointer that is not the
   block of a live client object is refused with
   APP_ERRORVALUE_INVALID_KALVOROBJECT, never dereferenced. */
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
