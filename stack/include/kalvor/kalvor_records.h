/* Records, enumerations and callback types of the Kalvor interface.
 *
 * Program and library are built separately, so every record here is a
 * binary interface: fields in this order and width, natural alignment.
 * Records without pointers have the same layout on every target; records
 * with pointers grow on LP64 (8-byte pointers). The asserts at the end of
 * each record pin both layouts.
 *
 * Ownership: records passed into the library belong to the caller and are
 * copied where kept; records passed to a callback belong to the library
 * and are valid only during that call. */
#ifndef KALVOR_RECORDS_H
#define KALVOR_RECORDS_H

#include "kalvor/kalvor_types.h"
#include "kalvor/kalvor_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------
 * Enumerations. Record fields that take these values are fixed-width
 * integers; the enumerations only name the values.
 * ------------------------------------------------------------------- */

typedef enum ObjectState {
    OBJECT_STATE_UNDEFINED = 0,
    OBJECT_STATE_CREATED = 1,
    OBJECT_STATE_LOADED = 2,
    OBJECT_STATE_RUNNING = 3,
    OBJECT_STATE_STOPPED = 4,
    OBJECT_STATE_FREED = 5
} ObjectState;

typedef enum ApplicationFlag {
    APP_SERVER = 1,
    APP_CLIENT = 2
} ApplicationFlag;

/* Octets of the cause of transmission; the second one is the originator. */
typedef enum CotSize {
    COT_ONE_BYTE = 1,
    COT_TWO_BYTE = 2
} CotSize;

typedef enum ConnectionMode {
    DATA_MODE = 0,
    TEST_MODE = 1
} ConnectionMode;

/* Bits of the debug options; 0x2 has no use, 16 and more are refused. */
typedef enum DebugOption {
    DEBUG_OPTION_NONE = 0x0,
    DEBUG_OPTION_ERROR = 0x1,
    DEBUG_OPTION_RX = 0x4,
    DEBUG_OPTION_TX = 0x8,
    DEBUG_OPTION_LIMIT = 0x10 /* first value that is refused */
} DebugOption;

typedef enum QualityFlags {
    IEC_GOOD_FLAG = 0x0,
    IEC_INVALID_FLAG = 0x1,
    IEC_NONTOPICAL_FLAG = 0x2,
    IEC_SUBSTITUTED_FLAG = 0x4,
    IEC_BLOCKED_FLAG = 0x8,
    IEC_OVERFLOW_FLAG = 0x10,
    IEC_ELAPSED_TIME_INVALID_FLAG = 0x20, /* EI of protection events */
    IEC_TRANSIENT_FLAG = 0x40,            /* step position in transition */
    IEC_COUNTER_ADJUSTED_FLAG = 0x80,     /* CA of a counter reading */
    IEC_CARRY_FLAG = 0x100                /* CY of a counter reading */
} QualityFlags;

/* How the value bytes of a PointValue are laid out: 1 byte for codes
   1..4, 2 for 5 and 6, 4 for 7, 8 and 13. KalvorGetDataTypeAndSize gives
   the code and size of most types; those it does not: M_ME_ND_1 (21)
   SIGNED_WORD_DATA, 2; M_EP_TD_1 (38) DOUBLE_POINT_DATA, 1; M_EP_TE_1 and
   M_EP_TF_1 (39, 40) UNSIGNED_BYTE_DATA, 1. */
typedef enum DataTypeCode {
    SINGLE_POINT_DATA = 1,   /* u8: SPI or SCS, 0 or 1 */
    DOUBLE_POINT_DATA = 2,   /* u8: DPI, DCS, RCS or protection event state */
    UNSIGNED_BYTE_DATA = 3,  /* u8: protection start events or output circuit bits */
    SIGNED_BYTE_DATA = 4,    /* i8: step position -64..63 */
    UNSIGNED_WORD_DATA = 5,  /* u16: not used by any type */
    SIGNED_WORD_DATA = 6,    /* i16: normalised or scaled value */
    UNSIGNED_DWORD_DATA = 7, /* u32: bitstring of 32 bits */
    SIGNED_DWORD_DATA = 8,   /* i32: binary counter reading */
    FLOAT32_DATA = 13        /* IEEE 754 single: short floating point */
} DataTypeCode;

typedef enum ControlModel {
    STATUS_ONLY = 0,
    DIRECT_OPERATE = 1,
    SELECT_BEFORE_OPERATE = 2
} ControlModel;

/* Kind of parameter (KPA) of parameters of measured values. */
typedef enum KindOfParameter {
    PARAMETER_NONE = 0,
    PARAMETER_THRESHOLDVALUE = 1,
    PARAMETER_SMOOTHINGFACTOR = 2,
    PARAMETER_LOWLIMIT = 3,
    PARAMETER_HIGHLIMIT = 4
} KindOfParameter;

/* Qualifier of command QU: pulse shape of a command output. */
typedef enum PulseQualifier {
    NOADDDEF = 0,
    SHORTPULSE = 1,
    LONGPULSE = 2,
    PERSISTANT = 3
} PulseQualifier;

/* Operation a cancel deactivates. */
typedef enum CommandOperation {
    OPERATION_SELECT = 1,
    OPERATION_OPERATE = 2
} CommandOperation;

/* Freeze/reset part of a counter interrogation qualifier (FRZ). */
typedef enum CounterFreeze {
    COUNTER_READ = 0,
    COUNTER_FREEZE_NO_RESET = 1,
    COUNTER_FREEZE_WITH_RESET = 2,
    COUNTER_RESET = 3
} CounterFreeze;

/* Qualifier of reset process command (QRP). */
typedef enum ResetQualifier {
    RESET_PROCESS_GENERAL = 1,
    RESET_PROCESS_EVENT_BUFFER = 2
} ResetQualifier;

/* Qualifier of parameter activation (QPA). */
typedef enum ParameterActQualifier {
    PARAMETER_ACT_NOTUSED = 0,
    PARAMETER_ACT_LOADED_PARAMETERS = 1,  /* information object address 0 */
    PARAMETER_ACT_ADDRESSED_OBJECT = 2,
    PARAMETER_ACT_CYCLIC_TRANSMISSION = 3
} ParameterActQualifier;

/* Status argument of the client and server status callbacks. */
typedef enum ConnectionStatusValue {
    CONNECTION_STATUS_DOWN = 0, /* connection lost, closed or stopped */
    CONNECTION_STATUS_UP = 1    /* data transfer started */
} ConnectionStatusValue;

/* Causes of transmission. The interrogation groups double as the group of
   a point-list entry and as interrogation qualifiers (20..41). */
typedef enum CauseOfTransmission {
    NOTUSED = 0,
    COT_PERIODIC = 1,
    COT_BACKGROUND = 2,
    COT_SPONTANEOUS = 3,
    COT_INITIALISED = 4,
    COT_REQUEST = 5,
    COT_ACTIVATION = 6,
    COT_ACTIVATION_CON = 7,
    COT_DEACTIVATION = 8,
    COT_DEACTIVATION_CON = 9,
    COT_ACTIVATION_TERM = 10,
    COT_RETURN_REMOTE = 11,
    COT_RETURN_LOCAL = 12,
    COT_FILE_TRANSFER = 13,
    INROGEN = 20,
    INRO1 = 21,
    INRO2 = 22,
    INRO3 = 23,
    INRO4 = 24,
    INRO5 = 25,
    INRO6 = 26,
    INRO7 = 27,
    INRO8 = 28,
    INRO9 = 29,
    INRO10 = 30,
    INRO11 = 31,
    INRO12 = 32,
    INRO13 = 33,
    INRO14 = 34,
    INRO15 = 35,
    INRO16 = 36,
    REQCOGEN = 37,
    REQCO1 = 38,
    REQCO2 = 39,
    REQCO3 = 40,
    REQCO4 = 41,
    COT_UNKNOWN_TYPE = 44,
    COT_UNKNOWN_CAUSE = 45,
    COT_UNKNOWN_COMMON_ADDRESS = 46,
    COT_UNKNOWN_OBJECT_ADDRESS = 47
} CauseOfTransmission;

/* Type identifications of IEC 60870-5-101/104. */
typedef enum TypeIdentification {
    M_SP_NA_1 = 1,
    M_SP_TA_1 = 2,
    M_DP_NA_1 = 3,
    M_DP_TA_1 = 4,
    M_ST_NA_1 = 5,
    M_ST_TA_1 = 6,
    M_BO_NA_1 = 7,
    M_BO_TA_1 = 8,
    M_ME_NA_1 = 9,
    M_ME_TA_1 = 10,
    M_ME_NB_1 = 11,
    M_ME_TB_1 = 12,
    M_ME_NC_1 = 13,
    M_ME_TC_1 = 14,
    M_IT_NA_1 = 15,
    M_IT_TA_1 = 16,
    M_EP_TA_1 = 17,
    M_EP_TB_1 = 18,
    M_EP_TC_1 = 19,
    M_PS_NA_1 = 20,
    M_ME_ND_1 = 21,
    M_SP_TB_1 = 30,
    M_DP_TB_1 = 31,
    M_ST_TB_1 = 32,
    M_BO_TB_1 = 33,
    M_ME_TD_1 = 34,
    M_ME_TE_1 = 35,
    M_ME_TF_1 = 36,
    M_IT_TB_1 = 37,
    M_EP_TD_1 = 38,
    M_EP_TE_1 = 39,
    M_EP_TF_1 = 40,
    C_SC_NA_1 = 45,
    C_DC_NA_1 = 46,
    C_RC_NA_1 = 47,
    C_SE_NA_1 = 48,
    C_SE_NB_1 = 49,
    C_SE_NC_1 = 50,
    C_BO_NA_1 = 51,
    C_SC_TA_1 = 58,
    C_DC_TA_1 = 59,
    C_RC_TA_1 = 60,
    C_SE_TA_1 = 61,
    C_SE_TB_1 = 62,
    C_SE_TC_1 = 63,
    C_BO_TA_1 = 64,
    M_EI_NA_1 = 70,
    C_IC_NA_1 = 100,
    C_CI_NA_1 = 101,
    C_RD_NA_1 = 102,
    C_CS_NA_1 = 103,
    C_TS_NA_1 = 104,
    C_RP_NA_1 = 105,
    C_CD_NA_1 = 106,
    C_TS_TA_1 = 107,
    P_ME_NA_1 = 110,
    P_ME_NB_1 = 111,
    P_ME_NC_1 = 112,
    P_AC_NA_1 = 113,
    F_FR_NA_1 = 120,
    F_SR_NA_1 = 121,
    F_SC_NA_1 = 122,
    F_LS_NA_1 = 123,
    F_AF_NA_1 = 124,
    F_SG_NA_1 = 125,
    F_DR_TA_1 = 126,
    F_SC_NB_1 = 127
} TypeIdentification;

/* ---------------------------------------------------------------------
 * Records of data and command calls.
 * ------------------------------------------------------------------- */

/* Names one point or command target (32 bytes). */
typedef struct PointAddress {
    u16 u16PortNumber;     /* client: the server's TCP port; server: the connection's port */
    u16 u16CommonAddress;  /* 65535 (broadcast) only for types 100, 101, 103, 105 */
    u32 u32IOA;            /* information object address */
    u32 u32TypeId;         /* TypeIdentification */
    u32 u32Reserved;       /* not read */
    char ai8IPAddress[16]; /* client: the server's address, dotted text */
} PointAddress;

KALVOR_LAYOUT_ASSERT(sizeof(PointAddress) == 32, "PointAddress size");
KALVOR_LAYOUT_ASSERT(offsetof(PointAddress, u16CommonAddress) == 2, "PointAddress layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointAddress, u32IOA) == 4, "PointAddress layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointAddress, u32TypeId) == 8, "PointAddress layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointAddress, u32Reserved) == 12, "PointAddress layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointAddress, ai8IPAddress) == 16, "PointAddress layout");

/* A point's value (36 bytes; 40 on LP64). A value handed to the library
   has its time checked whatever its type, so a zeroed one is refused (the
   rule is at the head of kalvor_api.h). */
typedef struct PointValue {
    SETTime sTime;          /* time tag; a valid time even for a type that sends none */
    u16 u16Quality;         /* QualityFlags */
    u32 u32DataType;        /* DataTypeCode */
    u32 u32DataSize;        /* bytes at pvValue; KalvorRead: in, the room of the
                               caller's buffer; out, the value's size */
    u32 u32TimeTagPresent;  /* 1: the time came with the object; 0: a client's
                               update stamped on receipt, a server's command
                               without a tag (sTime all zero) */
    u16 u16ElapsedTime;     /* ms, protection events 38..40 */
    u8 u8TimeTagInvalid;    /* 1: the received CP56Time2a has IV set, or names no
                               moment (month 13, minute 60 ...), its fields then
                               in sTime as they came */
    u8 u8Reserved;
    void *pvValue;          /* value bytes, laid out as u32DataType says; owned by
                               whoever set it, except that KalvorRead given null
                               allocates the value, which the caller releases
                               with TgtFreeMem */
} PointValue;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(PointValue) == 40, "PointValue size");
#else
KALVOR_LAYOUT_ASSERT(sizeof(PointValue) == 36, "PointValue size");
#endif
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, u16Quality) == 14, "PointValue layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, u32DataType) == 16, "PointValue layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, u32DataSize) == 20, "PointValue layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, u32TimeTagPresent) == 24, "PointValue layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, u16ElapsedTime) == 28, "PointValue layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, u8TimeTagInvalid) == 30, "PointValue layout");
KALVOR_LAYOUT_ASSERT(offsetof(PointValue, pvValue) == 32, "PointValue layout");

/* Extra record of the update callback (8 bytes). */
typedef struct UpdateInfo {
    u32 u32COT; /* cause of transmission, without the T and P/N bits */
    u32 u32KPA; /* kind of parameter for types 110..112, else 0 */
} UpdateInfo;

KALVOR_LAYOUT_ASSERT(sizeof(UpdateInfo) == 8, "UpdateInfo size");
KALVOR_LAYOUT_ASSERT(offsetof(UpdateInfo, u32KPA) == 4, "UpdateInfo layout");

/* Extra record of station commands (12 bytes). */
typedef struct WriteParams {
    u8 u8OriginatorAddress; /* filled by the server for its callbacks; ignored by the client */
    u8 au8Reserved1[3];
    u32 u32Qualifier;       /* type 100: 20..36; type 101: 37..41 (sent as 5 and 1..4);
                               6 in a clock synchronisation the server passes on */
    u8 u8ResetQualifier;    /* type 105: ResetQualifier 1 or 2 */
    u8 au8Reserved2[3];
} WriteParams;

KALVOR_LAYOUT_ASSERT(sizeof(WriteParams) == 12, "WriteParams size");
KALVOR_LAYOUT_ASSERT(offsetof(WriteParams, u32Qualifier) == 4, "WriteParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(WriteParams, u8ResetQualifier) == 8, "WriteParams layout");

/* Extra record of point commands (12 bytes). */
typedef struct CommandParams {
    u8 u8OriginatorAddress; /* filled by the server */
    u8 au8Reserved[3];
    u32 u32Qualifier;       /* QU (PulseQualifier) of single, double and step commands;
                               QL of set points; 0 for bitstrings */
    u32 u32PulseDuration;   /* ms; filled by the server from its short or long pulse */
} CommandParams;

KALVOR_LAYOUT_ASSERT(sizeof(CommandParams) == 12, "CommandParams size");
KALVOR_LAYOUT_ASSERT(offsetof(CommandParams, u32Qualifier) == 4, "CommandParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(CommandParams, u32PulseDuration) == 8, "CommandParams layout");

/* Extra record of parameter activation (2 bytes). */
typedef struct ParameterActParams {
    u8 u8OriginatorAddress; /* filled by the server */
    u8 u8Qualifier;         /* types 110..112: KindOfParameter (the server passes the QPM's
                               bits 0-5); type 113: ParameterActQualifier */
} ParameterActParams;

KALVOR_LAYOUT_ASSERT(sizeof(ParameterActParams) == 2, "ParameterActParams size");
KALVOR_LAYOUT_ASSERT(offsetof(ParameterActParams, u8Qualifier) == 1, "ParameterActParams layout");

/* ---------------------------------------------------------------------
 * Records handed to callbacks.
 * ------------------------------------------------------------------- */

/* A transmitted or received frame or an error (1064 bytes; zeroed). */
typedef struct DebugRecord {
    u32 u32DebugType;            /* DEBUG_OPTION_ERROR, _RX or _TX */
    i16 i16ErrorCode;            /* error text only */
    i16 i16ErrorValue;           /* error text only */
    u16 u16RxCount;              /* octets in au8RxData */
    u16 u16TxCount;              /* octets in au8TxData */
    u16 u16PortNumber;           /* frames only, as ai8IPAddress */
    SETTime sTime;               /* local time of the event */
    char ai8ErrorMessage[510];
    u8 au8RxData[255];
    u8 au8TxData[255];
    char ai8IPAddress[16];       /* frames only: a client's, the outstation's
                                    address; a server's, the listener that
                                    took the connection (its local address
                                    and port), or the client it dials. Error
                                    texts carry none, so they do not name
                                    their connection */
} DebugRecord;

KALVOR_LAYOUT_ASSERT(sizeof(DebugRecord) == 1064, "DebugRecord size");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, i16ErrorCode) == 4, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, i16ErrorValue) == 6, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, u16RxCount) == 8, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, u16TxCount) == 10, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, u16PortNumber) == 12, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, sTime) == 14, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, ai8ErrorMessage) == 28, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, au8RxData) == 538, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, au8TxData) == 793, "DebugRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(DebugRecord, ai8IPAddress) == 1048, "DebugRecord layout");

/* One server connection of a client, for the client status callback
   (32 bytes, the layout of PointAddress). */
typedef struct ConnectionStatus {
    u16 u16PortNumber;     /* server port */
    u16 u16CommonAddress;  /* first common address of the connection */
    u32 u32IOA;            /* 0 */
    u32 u32TypeId;         /* 0 */
    u32 u32Reserved;       /* 0 */
    char ai8IPAddress[16]; /* server address */
} ConnectionStatus;

KALVOR_LAYOUT_ASSERT(sizeof(ConnectionStatus) == 32, "ConnectionStatus size");
KALVOR_LAYOUT_ASSERT(offsetof(ConnectionStatus, u16CommonAddress) == 2, "ConnectionStatus layout");
KALVOR_LAYOUT_ASSERT(offsetof(ConnectionStatus, u32TypeId) == 8, "ConnectionStatus layout");
KALVOR_LAYOUT_ASSERT(offsetof(ConnectionStatus, ai8IPAddress) == 16, "ConnectionStatus layout");

/* One connection of a server, for the server status callback (36 bytes). */
typedef struct ServerConnectionStatus {
    u16 u16ServerPort;
    u16 u16ClientPort;
    char ai8ServerIPAddress[16];
    char ai8ClientIPAddress[16];
} ServerConnectionStatus;

KALVOR_LAYOUT_ASSERT(sizeof(ServerConnectionStatus) == 36, "ServerConnectionStatus size");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionStatus, ai8ServerIPAddress) == 4, "ServerConnectionStatus layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionStatus, ai8ClientIPAddress) == 20, "ServerConnectionStatus layout");

/* One file of a directory listing (24 bytes). */
typedef struct DirectoryEntry {
    u8 u8Valid;
    u8 u8Reserved1;
    u16 u16FileName;     /* NOF */
    u32 u32FileLength;   /* LOF */
    u8 u8LastFile;       /* status bit LFD: last file of the directory */
    u8 u8Reserved2;
    SETTime sCreationTime;
} DirectoryEntry;

KALVOR_LAYOUT_ASSERT(sizeof(DirectoryEntry) == 24, "DirectoryEntry size");
KALVOR_LAYOUT_ASSERT(offsetof(DirectoryEntry, u16FileName) == 2, "DirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(offsetof(DirectoryEntry, u32FileLength) == 4, "DirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(offsetof(DirectoryEntry, u8LastFile) == 8, "DirectoryEntry layout");
KALVOR_LAYOUT_ASSERT(offsetof(DirectoryEntry, sCreationTime) == 10, "DirectoryEntry layout");

/* A directory listing for the directory callback (8 bytes; 16 on LP64). */
typedef struct DirectoryListing {
    u16 u16NoofEntries;
    u16 u16Reserved;
    DirectoryEntry *psDirectoryEntry; /* u16NoofEntries entries */
} DirectoryListing;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(DirectoryListing) == 16, "DirectoryListing size");
KALVOR_LAYOUT_ASSERT(offsetof(DirectoryListing, psDirectoryEntry) == 8, "DirectoryListing layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(DirectoryListing) == 8, "DirectoryListing size");
KALVOR_LAYOUT_ASSERT(offsetof(DirectoryListing, psDirectoryEntry) == 4, "DirectoryListing layout");
#endif

/* ---------------------------------------------------------------------
 * Callbacks. Plain C calling convention; the first argument is the
 * object id of the create record, the last a library-owned error value
 * the callback may set; the result is 0 on success.
 * ------------------------------------------------------------------- */

/* Server: a read command (C_RD_NA_1) of a point, given as it stands. What
   the callback changes is taken (as KalvorUpdate checks it), a new value
   only when written into the buffer at pvValue (pointed elsewhere, it is
   not taken). The result does not refuse the read: non-zero drops the
   changes, and the reply carries the point as it stands. Counters (15, 37),
   protection events (38..40) and parameters (110..112) are not readable:
   their read is answered as an unknown address, without a call. */
typedef i16 (*KalvorReadCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                  PointValue *psPointValue, u8 *pu8OriginatorAddress,
                                  i16 *pi16ErrorValue);
/* Server: a clock synchronisation carrying the new time (qualifier 6), with
   u32TimeTagPresent 1 and u8TimeTagInvalid the tag's IV bit; a time that
   names no moment is refused before the callback. */
typedef i16 (*KalvorClockSyncCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                       PointValue *psPointValue, WriteParams *psWriteParams,
                                       i16 *pi16ErrorValue);
/* Client: a point was received or changed. Without a point list every
   object comes as it arrived; with one, only a point whose value, quality,
   elapsed time or time-tag marks changed (its time alone with
   u8TimeOnlyChange), so an interrogation reports only the points that
   changed. Not passed on: the ASDU's T and P/N bits and originator address,
   a counter reading's sequence number, the summer-time bit of a time tag.
   Types the client does not take (M_PS_NA_1, the types tagged with
   CP24Time2a: 2, 4, ... 16 and 17..19, 41..44, private types) are dropped
   with a line on standard output only; an end of initialisation (70), and
   a parameter (110..112) other than an interrogation's answer, without
   one. */
typedef i16 (*KalvorUpdateCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                    PointValue *psPointValue, UpdateInfo *psUpdateInfo,
                                    i16 *pi16ErrorValue);
/* Server: select and operate of a point command. The PointValue holds the
   command's value, quality 0. A time-tagged command (58..64) hands over its
   tag with u32TimeTagPresent 1, and u8TimeTagInvalid 1 when the tag's IV bit
   is set or a field lies outside its range (minute 60, month 0, 30 February,
   milliseconds 60000 ...); the command is carried out all the same when the
   callback accepts it. A command without a tag (45..51) hands over no time:
   sTime all zero, both flags 0. The cancel and activation termination
   callbacks get the same records. */
typedef i16 (*KalvorSelectCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                    PointValue *psPointValue, CommandParams *psCommandParams,
                                    i16 *pi16ErrorValue);
typedef i16 (*KalvorOperateCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                     PointValue *psPointValue, CommandParams *psCommandParams,
                                     i16 *pi16ErrorValue);
/* Server: deactivation of a select or operate (CommandOperation). */
typedef i16 (*KalvorCancelCallback)(u16 u16ObjectId, u32 u32Operation,
                                    PointAddress *psPointAddress, PointValue *psPointValue,
                                    CommandParams *psCommandParams, i16 *pi16ErrorValue);
/* Server: counter interrogation; freeze is the FRZ part (CounterFreeze), the
   request 37..41 is in the WriteParams. Called for a freeze, a freeze with
   reset or a reset only (the library answers a read itself): 0 confirms it,
   anything else refuses it. A confirmed one is not terminated. */
typedef i16 (*KalvorCounterInterrogationCallback)(u16 u16ObjectId, u32 u32Freeze,
                                    PointAddress *psPointAddress, PointValue *psPointValue,
                                    WriteParams *psWriteParams, i16 *pi16ErrorValue);
/* Server: a pulse command's time is over; result 0 = positive termination. */
typedef i16 (*KalvorActTermCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                     PointValue *psPointValue, CommandParams *psCommandParams,
                                     i16 *pi16ErrorValue);
/* Both roles: frames and error texts, as the debug options ask. A server
   reports a client's close of its connection as an error text too
   ("DataLink layer Task Error" with the failed step's code and value:
   EC_SOCKET_RECEIVE, EV_SOCKET_CONNECTION_CLOSED); a client reports an
   outstation's close through its status callback only. */
typedef i16 (*KalvorDebugCallback)(u16 u16ObjectId, DebugRecord *psDebugRecord,
                                   i16 *pi16ErrorValue);
/* Server: parameter of measured value (110..112) or parameter activation (113). */
typedef i16 (*KalvorParameterActCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                          PointValue *psPointValue,
                                          ParameterActParams *psParameterActParams,
                                          i16 *pi16ErrorValue);
/* Client: a server's directory; the address names the server connection. */
typedef i16 (*KalvorDirectoryCallback)(u16 u16ObjectId, PointAddress *psPointAddress,
                                       DirectoryListing *psDirectoryListing,
                                       i16 *pi16ErrorValue);
/* Client: data transfer started (1) or connection lost or stopped (0). */
typedef i16 (*KalvorClientStatusCallback)(u16 u16ObjectId, ConnectionStatus *psConnectionStatus,
                                          u32 *pu32Status, i16 *pi16ErrorValue);
/* Server: a connection started (1) or stopped or closed (0). */
typedef i16 (*KalvorServerStatusCallback)(u16 u16ObjectId,
                                          ServerConnectionStatus *psServerConnectionStatus,
                                          u32 *pu32Status, i16 *pi16ErrorValue);

/* ---------------------------------------------------------------------
 * Create record and object.
 * ------------------------------------------------------------------- */

/* The create record (64 bytes; 120 on LP64). Leave the other role's
   callbacks null. KalvorCreate refuses a server given an update, directory
   or client status callback and a client given a read, select, operate,
   cancel, activation termination or server status callback; it does not
   look at a client's clock synchronisation, counter interrogation and
   parameter act slots, which a client never calls. A server callback left
   null makes the server refuse the requests it would have decided
   (KalvorCreate lists them). */
typedef struct StackCreateParams {
    u32 u32AppFlag;  /* ApplicationFlag */
    u32 u32Options;  /* bit 0, server: pack consecutive addresses into SQ = 1 ASDUs */
    u16 u16ObjectId; /* first argument of every callback */
    u16 u16Reserved;
    KalvorReadCallback pfnReadCallback;                 /* server */
    KalvorClockSyncCallback pfnClockSyncCallback;       /* server */
    KalvorUpdateCallback pfnUpdateCallback;             /* client */
    KalvorSelectCallback pfnSelectCallback;             /* server */
    KalvorOperateCallback pfnOperateCallback;           /* server */
    KalvorCancelCallback pfnCancelCallback;             /* server */
    KalvorCounterInterrogationCallback pfnCounterInterrogationCallback; /* server */
    KalvorActTermCallback pfnActTermCallback;           /* server */
    KalvorDebugCallback pfnDebugCallback;               /* both */
    KalvorParameterActCallback pfnParameterActCallback; /* server */
    KalvorDirectoryCallback pfnDirectoryCallback;       /* client */
    KalvorClientStatusCallback pfnClientStatusCallback; /* client */
    KalvorServerStatusCallback pfnServerStatusCallback; /* server */
} StackCreateParams;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(StackCreateParams) == 120, "StackCreateParams size");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnReadCallback) == 16, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnUpdateCallback) == 32, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnDebugCallback) == 80, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnServerStatusCallback) == 112, "StackCreateParams layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(StackCreateParams) == 64, "StackCreateParams size");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnReadCallback) == 12, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnUpdateCallback) == 20, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnDebugCallback) == 44, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, pfnServerStatusCallback) == 60, "StackCreateParams layout");
#endif
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, u32Options) == 4, "StackCreateParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(StackCreateParams, u16ObjectId) == 8, "StackCreateParams layout");

/* Engine blocks, defined by the engines (at global scope); opaque here. */
struct SCLClientParameters;
struct SCLServerParameters;

/* The library's handle; opaque to the application (80 bytes; 152 on LP64). */
typedef struct KalvorObject {
    u32 u32State;                                    /* ObjectState */
    StackCreateParams sStackCreateParams;            /* copy of the caller's create record */
    struct SCLClientParameters *psSCLClientParameters; /* client role, else null */
    struct SCLServerParameters *psSCLServerParameters; /* server role, else null */
    u32 u32Reserved;
} KalvorObject;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(KalvorObject) == 152, "KalvorObject size");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, sStackCreateParams) == 8, "KalvorObject layout");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, psSCLClientParameters) == 128, "KalvorObject layout");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, psSCLServerParameters) == 136, "KalvorObject layout");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, u32Reserved) == 144, "KalvorObject layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(KalvorObject) == 80, "KalvorObject size");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, sStackCreateParams) == 4, "KalvorObject layout");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, psSCLClientParameters) == 68, "KalvorObject layout");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, psSCLServerParameters) == 72, "KalvorObject layout");
KALVOR_LAYOUT_ASSERT(offsetof(KalvorObject, u32Reserved) == 76, "KalvorObject layout");
#endif

/* ---------------------------------------------------------------------
 * Configuration records. Ranges are checked by the engines'
 * configuration checks.
 * ------------------------------------------------------------------- */

/* One point-list row (88 bytes), of a server (ServerConfig) or of a
   client's server connection (ClientServerSettings). The load refuses a
   row (the error value names the field) unless, by its type:
   - interrogation group (u32InterrogationGroup, a cause), else
     APP_ERRORVALUE_INVALID_COT: monitored types 1, 3, 5, 7, 9, 11, 13, 21,
     30..36 and parameters 110..112 take INROGEN or INRO1..INRO16 (20..36);
     counters 15 and 37 REQCOGEN or REQCO1..REQCO4 (37..41); protection
     events 38..40 and the commands 45..51 and 58..64 only NOTUSED (0);
   - control model, else APP_ERRORVALUE_INVALID_CONTROLMODEL_SBOTIMEOUT:
     a command DIRECT_OPERATE with u32SBOTimeout 0 or
     SELECT_BEFORE_OPERATE with a time-out above 0 (bitstrings 51 and 64
     direct only); every other type STATUS_ONLY with 0;
   - kind of parameter, else APP_ERRORVALUE_INVALID_KPA: 110..112 take 1..4,
     every other type PARAMETER_NONE;
   - periods, server only: monitored types 0 or 60..3600 s, every other
     type 0 (a client refuses periods other than 0 on 38..40 only).
   No other type may be listed (APP_ERRORVALUE_INVALID_TYPEID). The common
   address must be one of the connection's (server: of the server's) and
   not 65535; the addresses u32IOA .. u32IOA + u16Range - 1 must lie in
   1..16777215 and not repeat within a type's family (1 and 30, 45 and 58,
   ...) and common address. A server holds at most 100 rows and 65435
   points, a client at most 100 rows per connection and 65535 points. */
typedef struct ObjectConfig {
    u32 u32TypeId;             /* TypeIdentification */
    u32 u32InterrogationGroup; /* as a cause: NOTUSED, INROGEN, INRO1..16, REQCOGEN,
                                  REQCO1..4, by type as above */
    u32 u32ControlModel;       /* ControlModel */
    u32 u32KPA;                /* KindOfParameter */
    u32 u32IOA;                /* first information object address, 1..16777215 */
    u16 u16Range;              /* consecutive addresses, 1..1000 */
    u16 u16Reserved1;
    u32 u32SBOTimeout;         /* ms between select and execute */
    u16 u16CommonAddress;      /* one of the connection's common addresses */
    u16 u16Reserved2;
    u32 u32CyclicPeriod;       /* s, 0 or 60..3600 (server) */
    u32 u32BackgroundPeriod;   /* s, 0 or 60..3600 (server) */
    u8 au8Reserved[48];        /* not read */
} ObjectConfig;

KALVOR_LAYOUT_ASSERT(sizeof(ObjectConfig) == 88, "ObjectConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32InterrogationGroup) == 4, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32ControlModel) == 8, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32KPA) == 12, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32IOA) == 16, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u16Range) == 20, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32SBOTimeout) == 24, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u16CommonAddress) == 28, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32CyclicPeriod) == 32, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, u32BackgroundPeriod) == 36, "ObjectConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ObjectConfig, au8Reserved) == 40, "ObjectConfig layout");

/* Positions of the periodic requests of a client connection. */
enum {
    PERIODIC_STATION_INTERROGATION = 0,
    PERIODIC_GROUP1_INTERROGATION = 1,   /* groups 1..16 at 1..16 */
    PERIODIC_COUNTER_INTERROGATION = 17,
    PERIODIC_COUNTER_GROUP1 = 18,        /* counter groups 1..4 at 18..21 */
    PERIODIC_CLOCK_SYNCHRONISATION = 22,
    PERIODIC_REQUEST_COUNT = 23
};

/* One server connection of a client (412 bytes; 424 on LP64).
   Periodic intervals of 1..9 s run every 10 s, a clock synchronisation of 1..4 s every 5 s.
   Whatever au32PeriodicRequest holds (0 there turns off the repetition only), every start of
   data transfer on the connection (a connection made in DATA_MODE, a switch to it) is followed
   by three start-up requests, once the outstation confirms the STARTDT: a clock synchronisation
   (103) carrying this machine's clock (local time, or UTC with u8TimeBase), a station
   interrogation (QOI 20) and a general counter interrogation (QCC 5, no freeze), to the
   connection's common address, or to 65535 when it has more than one. So an outstation that
   obeys clock synchronisation takes this machine's time at every start. No setting turns them
   off: only a connection kept in TEST_MODE sends none (and takes no data); an outstation whose
   clock must not be set from here has to refuse the command. The clock synchronisation is left
   out while this machine's clock lies outside 2000..2099.
   The client's own requests (start-up and periodic) are never reported when no answer comes.
   An answer after its request's command time-out counts for a later request of its kind. */
typedef struct ClientServerSettings {
    u32 u32ConnectionMode;        /* ConnectionMode */
    u8 u8CommonAddressCount;      /* 1..5 */
    u8 u8OriginatorAddress;       /* second octet of the cause (cause size 2) */
    u16 u16KValue;                /* 1..32767 */
    u16 u16WValue;                /* 1..32767 */
    u8 u8T0;                      /* s, connection time-out */
    u8 u8T1;                      /* s, send or test time-out */
    u8 u8T2;                      /* s, acknowledgement time-out */
    u8 u8Reserved1;
    u16 u16T3;                    /* s, idle time before a test frame */
    u32 au32PeriodicRequest[PERIODIC_REQUEST_COUNT]; /* s, 0 = not repeated; start-up ones go anyway */
    u32 u32CommandTimeout;        /* ms a command or directory request waits (below 3000: 3000) */
    u32 u32FileTransferTimeout;   /* ms a whole file transfer may take */
    u8 u8TerminationExpected;     /* kept, not acted upon */
    u8 u8Reserved2;
    u16 u16PortNumber;            /* server's TCP port 1..65000 */
    u8 u8FileTransferEnable;      /* 0: file and directory calls refused */
    u8 u8TimeOnlyChange;          /* 1: a changed time tag alone is reported */
    u16 u16Reserved3;
    u32 u32COTSize;               /* CotSize */
    u16 u16NoofObject;            /* entries at psObjectConfig */
    u16 u16Reserved4;
    ObjectConfig *psObjectConfig;
    u16 au16CommonAddress[5];     /* the first u8CommonAddressCount are used */
    char ai8ServerIPAddress[16];  /* dotted text; dialling out, an address a host can have
                                     (0.x.x.x but 0.0.0.0, and 224.0.0.0 up, are refused; 0.0.0.0
                                     is this host). A listening client listens on the first
                                     connection's ("" or "0.0.0.0" = any, else as dialling out)
                                     and does not read the others' */
    char ai8FileDirectory[250];   /* directory for files received from this server */
} ClientServerSettings;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(ClientServerSettings) == 424, "ClientServerSettings size");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, psObjectConfig) == 136, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, au16CommonAddress) == 144, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, ai8ServerIPAddress) == 154, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, ai8FileDirectory) == 170, "ClientServerSettings layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(ClientServerSettings) == 412, "ClientServerSettings size");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, psObjectConfig) == 132, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, au16CommonAddress) == 136, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, ai8ServerIPAddress) == 146, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, ai8FileDirectory) == 162, "ClientServerSettings layout");
#endif
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u8CommonAddressCount) == 4, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u16KValue) == 6, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u16WValue) == 8, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u8T0) == 10, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u8T2) == 12, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u16T3) == 14, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, au32PeriodicRequest) == 16, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u32CommandTimeout) == 108, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u32FileTransferTimeout) == 112, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u8TerminationExpected) == 116, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u16PortNumber) == 118, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u8FileTransferEnable) == 120, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u8TimeOnlyChange) == 121, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u32COTSize) == 124, "ClientServerSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientServerSettings, u16NoofObject) == 128, "ClientServerSettings layout");

/* One connection of a server (88 bytes).
   With redundancy, while one of its two listeners is connected the other (a standby link) is not served.
   A client that the client address refuses is closed at once and reported to no callback.
   Every address is dotted IPv4 text: four decimal numbers 0..255 joined by dots, none with a leading
   zero, nothing around them ("localhost" and "127.0.0.05" are none, nor is "" but as a server
   address). A load refuses one that is not (APP_ERRORVALUE_INVALID_IPADDRESS), in both directions;
   the redundant pair is read, and checked, only with u8Redundancy 1 (another value than 0 or 1 is
   refused, APP_ERRORVALUE_INVALID_MAXNUMBEROFCONNECTION). A listening server's listeners, the
   redundant ones included, need a socket each: two on one port whose addresses are the same, or
   either any, are refused (APP_ERRORVALUE_INVALID_PORTNUMBER). */
typedef struct ServerConnectionSettings {
    u16 u16KValue;
    u16 u16WValue;                        /* not above k */
    u8 u8T0;                              /* s, bounds each dial of a dial-out server (0: 30 s) */
    u8 u8T1;                              /* s */
    u8 u8T2;                              /* s, not above t1 */
    u8 u8Reserved1;
    u16 u16T3;                            /* s */
    u16 u16EventBufferSize;               /* events kept per connection, at least 50 */
    u32 u32ClockSyncWatchdog;             /* ms within which a clock synchronisation must come, else
                                             the connection's time tags carry IV; 0 = off. Every
                                             clock synchronisation that reaches the connection re-arms
                                             it, a refused one or one with IV set too */
    u8 u8ActTermAfterExecute;             /* 1: activation termination right after a direct execution */
    u8 u8Reserved2;
    u16 u16PortNumber;                    /* 1..65000 */
    u8 u8Redundancy;                      /* 1: also listen on the redundant port and address */
    u8 u8Reserved3;
    u16 u16RedundantPortNumber;
    char ai8ServerIPAddress[16];          /* local address to listen on (or dial from); "" or "0.0.0.0" = any,
                                             else one a host can have, as ai8ClientIPAddress */
    char ai8ClientIPAddress[16];          /* the only client accepted, "0.0.0.0" = any; dial-out: the client
                                             dialled, "0.0.0.0" = this host. Either way one a host can have:
                                             0.x.x.x but 0.0.0.0, and 224.0.0.0 up are refused */
    char ai8RedundantServerIPAddress[16]; /* the redundant listener's, as ai8ServerIPAddress */
    char ai8RedundantClientIPAddress[16]; /* the client it accepts, as ai8ClientIPAddress */
} ServerConnectionSettings;

KALVOR_LAYOUT_ASSERT(sizeof(ServerConnectionSettings) == 88, "ServerConnectionSettings size");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u8T0) == 4, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u16T3) == 8, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u16EventBufferSize) == 10, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u32ClockSyncWatchdog) == 12, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u8ActTermAfterExecute) == 16, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u16PortNumber) == 18, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u8Redundancy) == 20, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, u16RedundantPortNumber) == 22, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, ai8ServerIPAddress) == 24, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, ai8ClientIPAddress) == 40, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, ai8RedundantServerIPAddress) == 56, "ServerConnectionSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConnectionSettings, ai8RedundantClientIPAddress) == 72, "ServerConnectionSettings layout");

/* Server part of StackConfig (300 bytes; 312 on LP64).
   Each common address has its reset marker, the file RESET_FILE_NAME<address>
   in the process's working folder (shared by every server of the process):
   created empty when missing as an end of initialisation goes, rewritten
   by a general reset of process (qualifier 1), which is refused when it
   cannot be written; a reset of the event buffer (qualifier 2) leaves it. */
typedef struct ServerConfig {
    u8 u8FileTransferEnable;              /* 1: files are served from ai8FileDirectory */
    u8 u8Reserved1;
    u16 u16MaxFilesInDirectory;           /* refused as 0 when u8FileTransferEnable is 1; else 0 becomes 25 */
    u8 u8DoubleTransmission;              /* 1: tagged updates 30..36 also queue the untagged twin */
    u8 u8CommonAddressCount;              /* 1..5 */
    u8 u8TimeBase;                        /* 0 local time, other UTC */
    u8 u8MeasuredValueEvents;             /* 0: measured values queue no spontaneous event */
    u8 u8MeasuredValueInInterrogation;    /* 0: interrogation replies leave measured values out */
    u8 u8PeriodicMeasuredValues;          /* 1: cyclic and background scans send measured values */
    u16 u16ShortPulseTime;                /* ms, not 0 */
    u16 u16LongPulseTime;                 /* ms, not 0, not below the short pulse */
    u8 u8Direction;                       /* 0 the server listens; 1 it dials out to one client */
    u8 u8Reserved2;
    u16 u16NoofConnection;                /* entries at psServerConnectionSettings, 1..5 */
    u8 u8InitialQuality;                  /* 0..3 */
    u8 u8TimeTagChange;                   /* 1: a changed time tag alone counts as a change */
    u32 u32COTSize;                       /* CotSize */
    u16 u16NoofObject;                    /* entries at psObjectConfig, 0..100 */
    u16 u16Reserved3;
    u32 u32DebugOptions;                  /* DebugOption bits */
    ObjectConfig *psObjectConfig;
    ServerConnectionSettings *psServerConnectionSettings;
    char ai8FileDirectory[248];           /* directory whose files are served */
    u16 au16CommonAddress[5];             /* the first u8CommonAddressCount are used */
    u16 u16Reserved4;
} ServerConfig;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(ServerConfig) == 312, "ServerConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, psServerConnectionSettings) == 40, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, ai8FileDirectory) == 48, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, au16CommonAddress) == 296, "ServerConfig layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(ServerConfig) == 300, "ServerConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, psServerConnectionSettings) == 36, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, ai8FileDirectory) == 40, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, au16CommonAddress) == 288, "ServerConfig layout");
#endif
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u16MaxFilesInDirectory) == 2, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u8DoubleTransmission) == 4, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u8PeriodicMeasuredValues) == 9, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u16ShortPulseTime) == 10, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u16LongPulseTime) == 12, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u8Direction) == 14, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u16NoofConnection) == 16, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u8InitialQuality) == 18, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u8TimeTagChange) == 19, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u32COTSize) == 20, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u16NoofObject) == 24, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, u32DebugOptions) == 28, "ServerConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ServerConfig, psObjectConfig) == 32, "ServerConfig layout");

/* Client part of StackConfig (32 bytes; 40 on LP64).
   A listening client takes any outstation that dials in, whatever its address. */
typedef struct ClientConfig {
    u8 u8AutoGenerate;        /* 1: no point list, every received object is reported */
    u8 u8Direction;           /* 0 the client dials out; 1 it listens (needs u8AutoGenerate 1) */
    u16 u16NoofServer;        /* entries at psClientServerSettings, 1..500 */
    u8 u8TimeBase;            /* 0 local time, other UTC */
    u8 au8Reserved[3];
    u32 u32DebugOptions;      /* DebugOption bits */
    ClientServerSettings *psClientServerSettings;
    char ai8LocalIPAddress[16]; /* local address to dial from, "" or "0.0.0.0" = any, else one a
                                   host can have (not 0.x.x.x, nothing from 224 up) */
} ClientConfig;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(ClientConfig) == 40, "ClientConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, psClientServerSettings) == 16, "ClientConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, ai8LocalIPAddress) == 24, "ClientConfig layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(ClientConfig) == 32, "ClientConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, psClientServerSettings) == 12, "ClientConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, ai8LocalIPAddress) == 16, "ClientConfig layout");
#endif
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, u16NoofServer) == 2, "ClientConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, u8TimeBase) == 4, "ClientConfig layout");
KALVOR_LAYOUT_ASSERT(offsetof(ClientConfig, u32DebugOptions) == 8, "ClientConfig layout");

/* The configuration of KalvorLoadConfiguration (332 bytes; 352 on LP64).
   The server role reads the server part, the client role the client part. */
typedef struct StackConfig {
    ServerConfig sServerConfig;
    ClientConfig sClientConfig;
} StackConfig;

#if KALVOR_LP64
KALVOR_LAYOUT_ASSERT(sizeof(StackConfig) == 352, "StackConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(StackConfig, sClientConfig) == 312, "StackConfig layout");
#else
KALVOR_LAYOUT_ASSERT(sizeof(StackConfig) == 332, "StackConfig size");
KALVOR_LAYOUT_ASSERT(offsetof(StackConfig, sClientConfig) == 300, "StackConfig layout");
#endif

#ifdef __cplusplus
}
#endif

/* The library copies these records byte for byte and zero-fills them;
   C++ additions that would break that are refused here. */
#if defined(__cplusplus) && defined(__GNUC__)
#define KALVOR_PLAIN_RECORD(T)                                               \
    static_assert(__is_standard_layout(T) && __is_trivial(T),               \
                  #T " must stay a plain C record")
KALVOR_PLAIN_RECORD(SETTime);
KALVOR_PLAIN_RECORD(ErrorTextRequest);
KALVOR_PLAIN_RECORD(PointAddress);
KALVOR_PLAIN_RECORD(PointValue);
KALVOR_PLAIN_RECORD(UpdateInfo);
KALVOR_PLAIN_RECORD(WriteParams);
KALVOR_PLAIN_RECORD(CommandParams);
KALVOR_PLAIN_RECORD(ParameterActParams);
KALVOR_PLAIN_RECORD(DebugRecord);
KALVOR_PLAIN_RECORD(ConnectionStatus);
KALVOR_PLAIN_RECORD(ServerConnectionStatus);
KALVOR_PLAIN_RECORD(DirectoryEntry);
KALVOR_PLAIN_RECORD(DirectoryListing);
KALVOR_PLAIN_RECORD(StackCreateParams);
KALVOR_PLAIN_RECORD(KalvorObject);
KALVOR_PLAIN_RECORD(ObjectConfig);
KALVOR_PLAIN_RECORD(ClientServerSettings);
KALVOR_PLAIN_RECORD(ServerConnectionSettings);
KALVOR_PLAIN_RECORD(ServerConfig);
KALVOR_PLAIN_RECORD(ClientConfig);
KALVOR_PLAIN_RECORD(StackConfig);
#undef KALVOR_PLAIN_RECORD
#endif

#endif
