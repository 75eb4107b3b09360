/* Platform layer: message queues, serial ports, timers and utilities.
 *
 * Error convention as in every Tgt call: a null value pointer gives
 * EC_ERROR_VALUE_NULL and nothing is done; otherwise the value is set to 0
 * first, a missing record gives EC_PARAMETER / EV_PARAM_NULL and a field
 * outside its set EC_PARAMETER / EV_INVALID_VALUE (or EV_OUT_OF_RANGE). A
 * positive error value is the errno of the failing call. A handle that names
 * no live object gives the function's own failure code with EV_NOT_EXISTED.
 * A create or start without memory gives EC_MEMORY / EV_OUT_OF_MEMORY and
 * leaves nothing behind; a destroy, stop or close needs no memory. */
#ifndef KALVOR_TGT_MISC_H
#define KALVOR_TGT_MISC_H

#include "kalvor/kalvor_types.h"

/* ---- Message queues: named mailboxes between threads of one process ---- */

/* Most bytes in one message. */
#define TGT_MESSAGE_MAX_SIZE 12
/* Queues a process may create in its lifetime. */
#define TGT_MESSAGE_MAX_QUEUES 26
/* Messages a queue holds before a send is refused. */
#define TGT_MESSAGE_QUEUE_DEPTH 64

typedef struct TgtMessageParams {
    i32 i32Key;        /* 0..99 with a name given; 100 or more with the name empty */
    u32 u32Reserved;   /* not read */
    char ai8Name[4];   /* four characters, no terminator needed */
} TgtMessageParams;

typedef struct TgtMessageRecord {
    u32 u32Handle;       /* the queue */
    u32 u32ReceiveMode;  /* 0 wait, 1 poll */
    u32 u32Reserved;     /* not read */
    void *pvData;        /* data to send, or buffer to receive into */
    u32 u32Size;         /* send: bytes to send (1..12); receive: in the buffer's
                            room, out the bytes received */
} TgtMessageRecord;

/* Creates a queue; a key of 100 or more generates the name ("M", the key's
 * digits, a letter) into the params. Names are unique among live queues.
 * The queue holds room for its whole depth from here on, so a send needs
 * no memory. */
KALVOR_EXPORT i16 TgtCreateMessage(TgtMessageParams *psParams, u32 *pu32Handle, i16 *pi16ErrorValue);
/* Destroys a queue: pending messages are dropped and waiting receivers
 * return EC_MESSAGE_RECEIVE / EV_MESSAGE_NOT_AVAILABLE. */
KALVOR_EXPORT i16 TgtDestroyMessage(TgtMessageParams *psParams, u32 *pu32Handle, i16 *pi16ErrorValue);
/* Queues a copy of the data without waiting for the receiver; a full queue
 * gives EC_MESSAGE_SEND / EV_MAX_LIMIT. */
KALVOR_EXPORT i16 TgtSendMessage(TgtMessageRecord *psRecord, i16 *pi16ErrorValue);
/* Takes the oldest message (mode 0 waits for one, mode 1 does not). A message
 * larger than the buffer's room stays queued: EC_MESSAGE_RECEIVE /
 * EV_MESSAGE_INCOMPLETE with u32Size set to the message's size. */
KALVOR_EXPORT i16 TgtReceiveMessage(TgtMessageRecord *psRecord, i16 *pi16ErrorValue);
/* Finds a live queue by its four-character name. */
KALVOR_EXPORT i16 TgtFindMessage(TgtMessageParams *psParams, u32 *pu32Handle, i16 *pi16ErrorValue);

/* ---- Serial ports: COMn is /dev/ttyS(n-1) ---- */

/* Port numbers 1 .. TGT_SERIAL_MAX_PORTS - 1. */
#define TGT_SERIAL_MAX_PORTS 70

typedef struct TgtSerialSettings {
    u32 u32DataBits;   /* 7 or 8 */
    u32 u32StopBits;   /* 1 or 2 */
    u32 u32Parity;     /* 0 none, 1 odd, 2 even */
    u32 u32BaudCode;   /* the rate divided by 100 (110 baud: 1) */
} TgtSerialSettings;

/* Delays are in ms. Byte delays of 0 transfer the whole block at once;
 * otherwise bytes go one at a time and pvData advances by one per byte. */
typedef struct TgtSerialRecord {
    u8 u8Port;                         /* n of COMn */
    u8 au8Reserved0[7];
    u32 u32RTSControl;                 /* 0 off, 1 on, 2 handshake, 3 on while transmitting */
    u8 u8CTSFlow;                      /* bit 0: output flow control by CTS */
    u8 au8Reserved1[3];
    u32 u32DTRControl;                 /* 0 off, 1 on, 2 handshake (on) */
    u8 u8DSRFlow;                      /* bit 0: DSR flow control (no termios equivalent: not applied) */
    u8 au8Reserved2[7];
    u16 u16TxDoneDelay;                /* after a complete transmission */
    u16 u16Reserved3;
    u16 u16TxPreDelay;
    u16 u16TxEndDelay;
    u16 u16TxByteDelay;
    u16 u16TxByteRetryDelay;
    u8 u8ByteRetries;                  /* byte-wise retries, transmit and receive */
    u8 u8Reserved4;
    u16 u16TxBlockRetryDelay;
    u8 u8TxBlockRetries;
    u8 au8Reserved5[7];
    u16 u16RxPreDelay;
    u16 u16RxEndDelay;
    u16 u16RxByteDelay;
    u16 u16RxByteRetryDelay;
    u16 u16Reserved6;
    u16 u16RxBlockRetryDelay;
    u8 u8RxBlockRetries;
    u8 au8Reserved7[7];
    u32 u32Length;                     /* bytes to transmit or receive, not 0 */
    u32 u32Count;                      /* out: bytes transmitted or received */
    u8 *pu8Data;
} TgtSerialRecord;

/* Opens and sets up the port, exclusively. */
KALVOR_EXPORT i16 TgtOpenSerial(TgtSerialSettings *psSettings, TgtSerialRecord *psRecord, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtCloseSerial(TgtSerialRecord *psRecord, i16 *pi16ErrorValue);
/* A transmission that ends short of the length fails with
 * EC_SERIAL_TRANSMIT / EV_MESSAGE_INCOMPLETE after its retries. */
KALVOR_EXPORT i16 TgtTransmitSerial(TgtSerialRecord *psRecord, i16 *pi16ErrorValue);
KALVOR_EXPORT i16 TgtReceiveSerial(TgtSerialRecord *psRecord, i16 *pi16ErrorValue);

/* ---- Timers: callbacks run on the layer's own timer thread ---- */

typedef void (*TgtTimerFunction)(u32 u32Argument);

typedef struct TgtTimerParams {
    u32 u32Reserved1;           /* not read */
    u32 u32Reserved2;           /* not read */
    u32 u32Mode;                /* 0 one-shot, 1 periodic */
    TgtTimerFunction pfCallback;
    u32 u32Argument;            /* handed to the callback; 0 means no call */
} TgtTimerParams;

typedef struct TgtTimerRecord {
    u32 u32Handle;    /* the queue's handle before the start, the timer's after it */
    u32 u32Interval;  /* ms */
} TgtTimerRecord;

KALVOR_EXPORT i16 TgtCreateTimer(u32 u32Reserved, u32 *pu32QueueHandle, i16 *pi16ErrorValue);
/* Starts a timer in the record's queue; the record then holds the timer's
 * handle. Callback and argument are copied: params need not outlive the call.
 * The first start makes the timer thread: when the system will not make it,
 * EC_TASK_CREATE with the errno and nothing is armed (the next start tries
 * again). */
KALVOR_EXPORT i16 TgtStartTimer(TgtTimerParams *psParams, TgtTimerRecord *psRecord, i16 *pi16ErrorValue);
/* Re-arms a timer (one-shot or periodic) to fire after the interval, with
 * the params given; a record that still holds its queue's handle starts one. */
KALVOR_EXPORT i16 TgtResetTimer(TgtTimerParams *psParams, TgtTimerRecord *psRecord, i16 *pi16ErrorValue);
/* Deletes the timer and clears the handle. Waits for a running callback of
 * that timer to end, unless called from that callback itself. */
KALVOR_EXPORT i16 TgtStopTimer(TgtTimerRecord *psRecord, i16 *pi16ErrorValue);
/* Handle 0: nothing to do. A timer is stopped; a queue is released. */
KALVOR_EXPORT i16 TgtDestroyTimer(TgtTimerRecord *psRecord, i16 *pi16ErrorValue);

/* ---- Utilities ---- */

#define TGT_MAC_ADDRESS_MAX 24

typedef struct TgtMacAddressList {
    u8 au8MacAddress[TGT_MAC_ADDRESS_MAX][6];
    u32 u32Count;
} TgtMacAddressList;

typedef struct TgtProductRecord {
    u32 u32ProductId;
    u32 u32ProductSubId;
} TgtProductRecord;

KALVOR_LAYOUT_ASSERT(sizeof(TgtMessageParams) == 12, "TgtMessageParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtMessageParams, ai8Name) == 8, "TgtMessageParams layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtMessageRecord) == 32, "TgtMessageRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtMessageRecord, pvData) == 16, "TgtMessageRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtMessageRecord, u32Size) == 24, "TgtMessageRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtSerialSettings) == 16, "TgtSerialSettings layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u32RTSControl) == 8, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u8CTSFlow) == 12, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u32DTRControl) == 16, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u8DSRFlow) == 20, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u16TxDoneDelay) == 28, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u16TxPreDelay) == 32, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u16TxByteRetryDelay) == 38, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u8ByteRetries) == 40, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u16TxBlockRetryDelay) == 42, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u8TxBlockRetries) == 44, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u16RxPreDelay) == 52, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u16RxBlockRetryDelay) == 62, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u8RxBlockRetries) == 64, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, u32Length) == 72, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtSerialRecord, pu8Data) == 80, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtSerialRecord) == 88, "TgtSerialRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtTimerParams) == 32, "TgtTimerParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTimerParams, u32Mode) == 8, "TgtTimerParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTimerParams, pfCallback) == 16, "TgtTimerParams layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtTimerParams, u32Argument) == 24, "TgtTimerParams layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtTimerRecord) == 8, "TgtTimerRecord layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtMacAddressList) == 148, "TgtMacAddressList layout");
KALVOR_LAYOUT_ASSERT(offsetof(TgtMacAddressList, u32Count) == 144, "TgtMacAddressList layout");
KALVOR_LAYOUT_ASSERT(sizeof(TgtProductRecord) == 8, "TgtProductRecord layout");

/* Writes 101 and 500. */
KALVOR_EXPORT i16 TgtGetProductID(TgtProductRecord *psProduct, i16 *pi16ErrorValue);
/* "1.00.002" */
KALVOR_EXPORT const char *TgtGetVersion(void);
/* "Aug  2 2018 20:26:18" */
KALVOR_EXPORT const char *TgtGetBuildTime(void);
/* One character from standard input, EOF at the end of input. */
KALVOR_EXPORT i32 TgtGetCh(void);
/* The MAC addresses of the network adapters, loopback left out, at most
 * TGT_MAC_ADDRESS_MAX (more: the first ones, with EC_UTILITY_GET_MAC_ADDRESS /
 * EV_MAX_LIMIT; none: EC_UTILITY_GET_MAC_ADDRESS / EV_MAC_ADDRESS_NOT_AVAILABLE). */
KALVOR_EXPORT i16 TgtGetMACAddress(TgtMacAddressList *psList, i16 *pi16ErrorValue);
/* Flushes the file systems and restarts the machine (needs CAP_SYS_BOOT):
 * 0 while the system goes down, else EC_UTILITY_SYSTEM_REBOOT with the errno. */
KALVOR_EXPORT i16 TgtReboot(i16 *pi16ErrorValue);
/* The system's name, release and machine, such as "Linux 6.1.0 x86_64". */
KALVOR_EXPORT const char *TgtGetOSVersion(void);
/* "Not Avilable" */
KALVOR_EXPORT const char *TgtGetAddtionalLibraryVersion(void);

#endif
