/* A small IEC 60870-5-104 outstation on Kalvor's server engine, using
 * nothing but the library's public C interface.
 *
 * It serves one connection with common address 1: a few points of each
 * monitored family (time-tagged, so spontaneous changes carry their time),
 * a single command, a double command (select before operate), a float set
 * point with its parameter, and a file directory. Every second it changes
 * one point of each family through KalvorUpdate; every request that reaches
 * one of its callbacks is printed as one line on standard output and
 * accepted. The library answers interrogations, counter interrogations that
 * only read, test commands and resets of process itself, with no callback
 * of their own: their lines come from the positive confirmations the library
 * sends, which the debug callback hands over, so a request the library
 * refuses prints nothing. File and directory requests print no line of the
 * program's own. The library writes diagnostic texts of its own to standard
 * output, not all of them ending their line: each line of the program
 * starts a line of its own all the same.
 *
 *   outstation [--port N] [--points N] [--address IP] [--files DIR] [--seconds N]
 *
 * Ctrl+C (or SIGTERM) stops the server and ends the program. */
#define _GNU_SOURCE /* fopencookie */

#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kalvor/kalvor.h"

#define COMMON_ADDRESS 1
#define MAX_POINTS 1000 /* addresses of one family; one point-list row holds at most 1000 */
#define SAMPLE_FILE_NAME "1"
#define FILES_LOOKED_AT 25 /* files of the directory a directory request looks at */

/* One row of the point list: what it is, where it starts, how it is grouped
   and commanded. Monitored rows take the --points count; the others one
   point each. */
typedef struct PointRow {
    u32 type;
    const char *name;
    u32 dataType; /* how its value is laid out (DataTypeCode) and how many octets */
    u32 dataSize;
    u32 firstAddress;
    u32 group;        /* interrogation group as a cause: 20 station, 37 counters, 0 none */
    u32 controlModel; /* 1 direct operate, 2 select before operate */
    u32 selectTimeout;
    u32 kindOfParameter;
    int monitored;
} PointRow;

static const PointRow kRows[] = {
    {M_SP_TB_1, "M_SP_TB_1", SINGLE_POINT_DATA, 1, 1000, INROGEN, 0, 0, 0, 1},
    {M_DP_TB_1, "M_DP_TB_1", DOUBLE_POINT_DATA, 1, 2000, INROGEN, 0, 0, 0, 1},
    {M_ST_TB_1, "M_ST_TB_1", SIGNED_BYTE_DATA, 1, 3000, INROGEN, 0, 0, 0, 1},
    {M_BO_TB_1, "M_BO_TB_1", UNSIGNED_DWORD_DATA, 4, 4000, INROGEN, 0, 0, 0, 1},
    {M_ME_TD_1, "M_ME_TD_1", SIGNED_WORD_DATA, 2, 5000, INROGEN, 0, 0, 0, 1},
    {M_ME_TE_1, "M_ME_TE_1", SIGNED_WORD_DATA, 2, 6000, INROGEN, 0, 0, 0, 1},
    {M_ME_TF_1, "M_ME_TF_1", FLOAT32_DATA, 4, 7000, INROGEN, 0, 0, 0, 1},
    {M_IT_TB_1, "M_IT_TB_1", SIGNED_DWORD_DATA, 4, 8000, REQCOGEN, 0, 0, 0, 1},
    {M_EP_TD_1, "M_EP_TD_1", DOUBLE_POINT_DATA, 1, 9000, NOTUSED, 0, 0, 0, 1},
    {C_SC_NA_1, "C_SC_NA_1", SINGLE_POINT_DATA, 1, 10000, NOTUSED, DIRECT_OPERATE, 0, 0, 0},
    {C_DC_NA_1, "C_DC_NA_1", DOUBLE_POINT_DATA, 1, 10100, NOTUSED, SELECT_BEFORE_OPERATE, 10000, 0, 0},
    {C_SE_NC_1, "C_SE_NC_1", FLOAT32_DATA, 4, 10200, NOTUSED, DIRECT_OPERATE, 0, 0, 0},
    {P_ME_NC_1, "P_ME_NC_1", FLOAT32_DATA, 4, 7000, INROGEN, 0, 0, PARAMETER_THRESHOLDVALUE, 0},
};
#define ROW_COUNT (sizeof kRows / sizeof kRows[0])

/* Names of the other types a request may carry. */
static const struct {
    u32 type;
    const char *name;
} kOtherNames[] = {
    {C_IC_NA_1, "C_IC_NA_1"}, {C_CI_NA_1, "C_CI_NA_1"}, {C_RD_NA_1, "C_RD_NA_1"},
    {C_CS_NA_1, "C_CS_NA_1"}, {C_RP_NA_1, "C_RP_NA_1"}, {C_TS_TA_1, "C_TS_TA_1"},
    {P_AC_NA_1, "P_AC_NA_1"},
};

static const char *TypeName(u32 type) {
    static char unknown[16];
    for (size_t i = 0; i < ROW_COUNT; ++i)
        if (kRows[i].type == type) return kRows[i].name;
    for (size_t i = 0; i < sizeof kOtherNames / sizeof kOtherNames[0]; ++i)
        if (kOtherNames[i].type == type) return kOtherNames[i].name;
    snprintf(unknown, sizeof unknown, "type %u", (unsigned)type);
    return unknown;
}

typedef struct Options {
    unsigned port;
    unsigned points;
    unsigned seconds; /* 0: until stopped */
    char address[16];
    char files[248];
} Options;

static volatile sig_atomic_t gStop = 0;

static void OnSignal(int signal) {
    (void)signal;
    gStop = 1;
}

/* ---- printing ------------------------------------------------------------ */

/* Standard output as the program and the library share it: whether what was
   written last ended its line. Written by the stream's write function,
   which runs under the stream's lock, and read under that lock, so a check
   and the line it starts are one step; atomic as well, since that lock is
   the C library's own and not every tool sees it. */
typedef struct OutputState {
    int fd;
    atomic_int lineOpen;
} OutputState;

static OutputState gOutput = {STDOUT_FILENO, 0};

static ssize_t WriteOutput(void *cookie, const char *text, size_t size) {
    OutputState *o = cookie;
    if (size == 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(o->fd, text + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    if (done > 0) atomic_store(&o->lineOpen, text[done - 1] != '\n');
    return done > 0 ? (ssize_t)done : -1;
}

/* Puts standard output behind a stream that knows whether its last line is
   open. Unbuffered, so that every write, the library's too, has reached it
   once its call returns. Before anything is printed and before the library
   runs; if it cannot be made, stdout stays as it was. */
static void TrackLines(void) {
    cookie_io_functions_t io;
    memset(&io, 0, sizeof io);
    io.write = WriteOutput;
    FILE *tracked = fopencookie(&gOutput, "w", io);
    if (!tracked) return;
    setvbuf(tracked, NULL, _IONBF, 0);
    stdout = tracked;
}

/* One line of the program's own: it starts a line even when the library's
   last text did not end its own. */
static void Line(const char *format, ...) {
    va_list arguments;
    flockfile(stdout);
    if (atomic_load(&gOutput.lineOpen)) fputc('\n', stdout);
    va_start(arguments, format);
    vfprintf(stdout, format, arguments);
    va_end(arguments);
    funlockfile(stdout);
}

static void ValueText(const PointValue *v, char *out, size_t size) {
    if (!v || !v->pvValue || v->u32DataSize == 0) {
        snprintf(out, size, "-");
        return;
    }
    const void *p = v->pvValue;
    switch (v->u32DataType) {
    case SINGLE_POINT_DATA:
    case DOUBLE_POINT_DATA:
    case UNSIGNED_BYTE_DATA: snprintf(out, size, "%u", (unsigned)*(const u8 *)p); break;
    case SIGNED_BYTE_DATA: snprintf(out, size, "%d", (int)*(const i8 *)p); break;
    case UNSIGNED_WORD_DATA: snprintf(out, size, "%u", (unsigned)*(const u16 *)p); break;
    case SIGNED_WORD_DATA: snprintf(out, size, "%d", (int)*(const i16 *)p); break;
    case UNSIGNED_DWORD_DATA: snprintf(out, size, "0x%08X", (unsigned)*(const u32 *)p); break;
    case SIGNED_DWORD_DATA: snprintf(out, size, "%d", (int)*(const i32 *)p); break;
    case FLOAT32_DATA: snprintf(out, size, "%g", (double)*(const float *)p); break;
    default: snprintf(out, size, "(%u octets)", (unsigned)v->u32DataSize); break;
    }
}

static void TimeText(const SETTime *t, char *out, size_t size) {
    snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u.%03u", (unsigned)t->u16Year, (unsigned)t->u8Month,
             (unsigned)t->u8Day, (unsigned)t->u8Hour, (unsigned)t->u8Minute, (unsigned)t->u8Seconds,
             (unsigned)t->u16MilliSeconds);
}

/* One line per request: what it was, where it went, what it carried. */
static void PrintRequest(const char *request, const PointAddress *a, const PointValue *v, const char *extra) {
    char value[48];
    ValueText(v, value, sizeof value);
    Line("%s %s ca %u ioa %u value %s%s%s\n", request, TypeName(a->u32TypeId), (unsigned)a->u16CommonAddress,
         (unsigned)a->u32IOA, value, extra[0] ? " " : "", extra);
}

static void PrintFailure(const char *call, i16 code, i16 value) {
    ErrorTextRequest c = {0};
    ErrorTextRequest e = {0};
    c.i16ErrorNumber = code;
    e.i16ErrorNumber = value;
    KalvorErrorCodeString(&c);
    KalvorErrorValueString(&e);
    fprintf(stderr, "outstation: %s failed: %d %s (%s), %d %s (%s)\n", call, code, c.pcErrorName ? c.pcErrorName : "",
            c.pcErrorDescription ? c.pcErrorDescription : "", value, e.pcErrorName ? e.pcErrorName : "",
            e.pcErrorDescription ? e.pcErrorDescription : "");
}

/* ---- callbacks: each prints its request and accepts it --------------------- */

static i16 OnRead(u16 id, PointAddress *a, PointValue *v, u8 *originator, i16 *errorValue) {
    (void)id, (void)originator, (void)errorValue;
    PrintRequest("read", a, v, "");
    return 0;
}

static i16 OnClockSync(u16 id, PointAddress *a, PointValue *v, WriteParams *w, i16 *errorValue) {
    (void)id, (void)w, (void)errorValue;
    char time[32];
    TimeText(&v->sTime, time, sizeof time);
    /* The station's clock is left alone: this program only shows the time. */
    Line("clock synchronisation ca %u time %s\n", (unsigned)a->u16CommonAddress, time);
    return 0;
}

static i16 OnSelect(u16 id, PointAddress *a, PointValue *v, CommandParams *p, i16 *errorValue) {
    (void)id, (void)errorValue;
    char extra[48];
    snprintf(extra, sizeof extra, "qualifier %u", (unsigned)p->u32Qualifier);
    PrintRequest("select", a, v, extra);
    return 0;
}

static i16 OnOperate(u16 id, PointAddress *a, PointValue *v, CommandParams *p, i16 *errorValue) {
    (void)id, (void)errorValue;
    char extra[64];
    snprintf(extra, sizeof extra, "qualifier %u pulse %u ms", (unsigned)p->u32Qualifier,
             (unsigned)p->u32PulseDuration);
    PrintRequest("operate", a, v, extra);
    return 0;
}

static i16 OnCancel(u16 id, u32 operation, PointAddress *a, PointValue *v, CommandParams *p, i16 *errorValue) {
    (void)id, (void)p, (void)errorValue;
    PrintRequest(operation == OPERATION_SELECT ? "cancel select" : "cancel operate", a, v, "");
    return 0;
}

static i16 OnCounterInterrogation(u16 id, u32 freeze, PointAddress *a, PointValue *v, WriteParams *w,
                                  i16 *errorValue) {
    (void)id, (void)v, (void)errorValue;
    Line("counter interrogation ca %u qualifier %u freeze %u\n", (unsigned)a->u16CommonAddress,
         (unsigned)w->u32Qualifier, (unsigned)freeze);
    return 0;
}

static i16 OnActTerm(u16 id, PointAddress *a, PointValue *v, CommandParams *p, i16 *errorValue) {
    (void)id, (void)p, (void)errorValue;
    PrintRequest("pulse ended", a, v, "");
    return 0;
}

static i16 OnParameterAct(u16 id, PointAddress *a, PointValue *v, ParameterActParams *p, i16 *errorValue) {
    (void)id, (void)errorValue;
    char extra[32];
    snprintf(extra, sizeof extra, "qualifier %u", (unsigned)p->u8Qualifier);
    PrintRequest("parameter", a, v, extra);
    return 0;
}

/* The cause a counter interrogation's qualifier asks its counters under, as
   the library hands it to OnCounterInterrogation: 37 for every group, 38..41
   for groups 1..4, 0 for a request of no group. */
static unsigned CounterCause(u8 qcc) {
    const unsigned rqt = qcc & 0x3Fu;
    if (rqt >= 1 && rqt <= 4) return REQCOGEN + rqt;
    return rqt == 5 ? REQCOGEN : 0;
}

/* A request the library answered on its own, read from the positive
   confirmation it sent: an I frame (APCI, then type, qualifier, two-octet
   cause, common address, address, element) with cause 7, P/N 0, test 0. A
   refused request gets no positive confirmation, so it prints nothing. */
static i16 OnFrame(u16 id, DebugRecord *d, i16 *errorValue) {
    (void)id, (void)errorValue;
    const u8 *f = d->au8TxData;
    if (d->u32DebugType != DEBUG_OPTION_TX || d->u16TxCount < 16 || (f[2] & 1) != 0) return 0;
    if (f[8] != COT_ACTIVATION_CON) return 0;
    const unsigned ca = (unsigned)f[10] | (unsigned)f[11] << 8;
    switch (f[6]) {
    case C_IC_NA_1: Line("interrogation ca %u qualifier %u\n", ca, (unsigned)f[15]); break;
    case C_TS_NA_1:
    case C_TS_TA_1: Line("test command ca %u\n", ca); break;
    case C_RP_NA_1: Line("reset process ca %u qualifier %u\n", ca, (unsigned)f[15]); break;
    case C_CI_NA_1:
        /* A freeze or reset reaches OnCounterInterrogation, which prints it;
           a plain read of the counters has no callback. */
        if ((f[15] >> 6) == COUNTER_READ)
            Line("counter interrogation ca %u qualifier %u freeze 0\n", ca, CounterCause(f[15]));
        break;
    default: break;
    }
    return 0;
}

static i16 OnStatus(u16 id, ServerConnectionStatus *s, u32 *status, i16 *errorValue) {
    (void)id, (void)errorValue;
    Line("connection %s: client %s:%u on port %u\n", *status == CONNECTION_STATUS_UP ? "up" : "down",
         s->ai8ClientIPAddress, (unsigned)s->u16ClientPort, (unsigned)s->u16ServerPort);
    return 0;
}

/* ---- configuration ------------------------------------------------------- */

static void Usage(FILE *to) {
    fprintf(to,
            "usage: outstation [--port N] [--points N] [--address IP] [--files DIR] [--seconds N]\n"
            "  --port N     TCP port to listen on, 1..65000 (default 2404)\n"
            "  --points N   points of each monitored family, 1..%d (default 4)\n"
            "  --address IP local IPv4 address to listen on (default 0.0.0.0, every address)\n"
            "  --files DIR  directory of the files served (default outstation-files). Keep\n"
            "               other files out of it: a directory request looks at only the\n"
            "               first %d files the system lists, whatever their names, and\n"
            "               lists those among them named 0..65535\n"
            "  --seconds N  stop after N seconds (default 0: run until Ctrl+C)\n",
            MAX_POINTS, FILES_LOOKED_AT);
}

/* A whole decimal number within [low, high]. */
static int ReadNumber(const char *text, unsigned low, unsigned high, unsigned *out) {
    if (!text || !*text) return 0;
    errno = 0;
    char *end = NULL;
    const unsigned long n = strtoul(text, &end, 10);
    if (errno || *end || text[0] == '-' || text[0] == '+' || n < low || n > high) return 0;
    *out = (unsigned)n;
    return 1;
}

static int ReadOptions(int argc, char **argv, Options *o) {
    memset(o, 0, sizeof *o);
    o->port = 2404;
    o->points = 4;
    snprintf(o->address, sizeof o->address, "0.0.0.0");
    snprintf(o->files, sizeof o->files, "outstation-files");
    for (int i = 1; i < argc; ++i) {
        const char *flag = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : NULL;
        int ok = 0;
        if (!strcmp(flag, "--help") || !strcmp(flag, "-h")) {
            Usage(stdout);
            exit(0);
        } else if (!strcmp(flag, "--port")) {
            ok = ReadNumber(arg, 1, 65000, &o->port);
        } else if (!strcmp(flag, "--points")) {
            ok = ReadNumber(arg, 1, MAX_POINTS, &o->points);
        } else if (!strcmp(flag, "--seconds")) {
            ok = ReadNumber(arg, 0, 86400u * 365, &o->seconds);
        } else if (!strcmp(flag, "--address")) {
            struct in_addr parsed;
            ok = arg && strlen(arg) < sizeof o->address && inet_pton(AF_INET, arg, &parsed) == 1;
            if (ok) snprintf(o->address, sizeof o->address, "%s", arg);
        } else if (!strcmp(flag, "--files")) {
            ok = arg && *arg && strlen(arg) < sizeof o->files;
            if (ok) snprintf(o->files, sizeof o->files, "%s", arg);
        } else {
            fprintf(stderr, "outstation: unknown option %s\n", flag);
            Usage(stderr);
            return 0;
        }
        if (!ok) {
            fprintf(stderr, "outstation: %s needs a valid value (got %s)\n", flag, arg ? arg : "nothing");
            Usage(stderr);
            return 0;
        }
        ++i;
    }
    return 1;
}

/* The file directory exists; a directory made here gets one sample file so
   that a client's directory request has something to show. */
static int PrepareFiles(const char *dir) {
    struct stat st;
    if (stat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 1;
        fprintf(stderr, "outstation: %s is not a directory\n", dir);
        return 0;
    }
    if (mkdir(dir, 0755) != 0) {
        fprintf(stderr, "outstation: cannot create %s: %s\n", dir, strerror(errno));
        return 0;
    }
    char path[300];
    snprintf(path, sizeof path, "%s/%s", dir, SAMPLE_FILE_NAME);
    FILE *f = fopen(path, "wbx");
    if (f) {
        for (int i = 0; i < 64; ++i) fprintf(f, "sample record %02d of the example outstation\n", i);
        fclose(f);
    }
    return 1;
}

static u16 RangeOf(const PointRow *row, const Options *o) { return (u16)(row->monitored ? o->points : 1); }

static void BuildConfig(const Options *o, ServerConnectionSettings *connection, ObjectConfig *objects,
                        StackConfig *config) {
    memset(connection, 0, sizeof *connection);
    connection->u16KValue = 12;
    connection->u16WValue = 8;
    connection->u8T0 = 30;
    connection->u8T1 = 15;
    connection->u8T2 = 10;
    connection->u16T3 = 20;
    connection->u16EventBufferSize = 1000;
    connection->u16PortNumber = (u16)o->port;
    snprintf(connection->ai8ServerIPAddress, sizeof connection->ai8ServerIPAddress, "%s", o->address);
    snprintf(connection->ai8ClientIPAddress, sizeof connection->ai8ClientIPAddress, "0.0.0.0");

    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const PointRow *r = &kRows[i];
        ObjectConfig *e = &objects[i];
        memset(e, 0, sizeof *e);
        e->u32TypeId = r->type;
        e->u32IOA = r->firstAddress;
        e->u16Range = RangeOf(r, o);
        e->u16CommonAddress = COMMON_ADDRESS;
        e->u32InterrogationGroup = r->group;
        e->u32ControlModel = r->controlModel;
        e->u32SBOTimeout = r->selectTimeout;
        e->u32KPA = r->kindOfParameter;
    }

    memset(config, 0, sizeof *config);
    ServerConfig *s = &config->sServerConfig;
    s->u8FileTransferEnable = 1;
    s->u16MaxFilesInDirectory = FILES_LOOKED_AT;
    snprintf(s->ai8FileDirectory, sizeof s->ai8FileDirectory, "%s", o->files);
    s->u8CommonAddressCount = 1;
    s->au16CommonAddress[0] = COMMON_ADDRESS;
    s->u8TimeBase = 1; /* time tags in UTC */
    s->u8MeasuredValueEvents = 1;
    s->u8MeasuredValueInInterrogation = 1;
    s->u16ShortPulseTime = 500;
    s->u16LongPulseTime = 2000;
    s->u16NoofConnection = 1;
    s->psServerConnectionSettings = connection;
    s->u32COTSize = COT_TWO_BYTE; /* OnFrame reads the cause as two octets */
    s->u32DebugOptions = DEBUG_OPTION_TX;
    s->u16NoofObject = (u16)ROW_COUNT;
    s->psObjectConfig = objects;
}

/* ---- the values that change ---------------------------------------------- */

/* The value a monitored family's changing point takes at second `tick`, as
   the octets its data type lays out. */
static void NextValue(u32 type, u32 tick, u8 *out, u16 *elapsed) {
    switch (type) {
    case M_SP_TB_1: out[0] = (u8)(tick & 1); break;
    case M_DP_TB_1: out[0] = (u8)(1 + (tick & 1)); break; /* off, on */
    case M_ST_TB_1: {
        const i8 step = (i8)((int)(tick % 128) - 64);
        memcpy(out, &step, 1);
        break;
    }
    case M_BO_TB_1: {
        const u32 bits = 1u << (tick % 32);
        memcpy(out, &bits, 4);
        break;
    }
    case M_ME_TD_1: {
        const i16 n = (i16)(sin(tick / 10.0) * 32000);
        memcpy(out, &n, 2);
        break;
    }
    case M_ME_TE_1: {
        const i16 n = (i16)(tick % 2000 - 1000);
        memcpy(out, &n, 2);
        break;
    }
    case M_ME_TF_1: {
        const float f = (float)(230.0 + 5.0 * sin(tick / 7.0));
        memcpy(out, &f, 4);
        break;
    }
    case M_IT_TB_1: {
        const i32 count = (i32)(tick * 10);
        memcpy(out, &count, 4);
        break;
    }
    case M_EP_TD_1:
        out[0] = (u8)(1 + (tick & 1));
        *elapsed = (u16)(tick % 1000);
        break;
    default: break;
    }
}

/* One point of each monitored family changes each second, in turn. */
static void UpdateValues(KalvorObject *server, const Options *o, u32 tick) {
    PointAddress address[ROW_COUNT];
    PointValue value[ROW_COUNT];
    u8 octets[ROW_COUNT][8];
    u16 count = 0;
    SETTime now;
    i16 error = 0;
    if (TgtGetTime(TGT_TIME_UTC, &now, &error) != 0) return;
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const PointRow *r = &kRows[i];
        if (!r->monitored) continue;
        PointAddress *a = &address[count];
        PointValue *v = &value[count];
        memset(a, 0, sizeof *a);
        memset(v, 0, sizeof *v);
        memset(octets[count], 0, sizeof octets[count]);
        a->u16PortNumber = (u16)o->port;
        a->u16CommonAddress = COMMON_ADDRESS;
        a->u32TypeId = r->type;
        a->u32IOA = r->firstAddress + tick % o->points;
        v->u32DataType = r->dataType;
        v->u32DataSize = r->dataSize;
        NextValue(r->type, tick, octets[count], &v->u16ElapsedTime);
        v->sTime = now;
        v->u32TimeTagPresent = 1;
        v->pvValue = octets[count];
        ++count;
    }
    if (KalvorUpdate(server, 1, address, value, count, &error) != 0)
        fprintf(stderr, "outstation: KalvorUpdate failed with value %d\n", error);
}

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR && !gStop) {
    }
}

int main(int argc, char **argv) {
    Options o;
    if (!ReadOptions(argc, argv, &o)) return 2;
    TrackLines();
    if (!PrepareFiles(o.files)) return 1;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);

    StackCreateParams create;
    memset(&create, 0, sizeof create);
    create.u32AppFlag = APP_SERVER;
    create.u32Options = 1; /* consecutive addresses go out as sequences */
    create.u16ObjectId = 1;
    create.pfnReadCallback = OnRead;
    create.pfnClockSyncCallback = OnClockSync;
    create.pfnSelectCallback = OnSelect;
    create.pfnOperateCallback = OnOperate;
    create.pfnCancelCallback = OnCancel;
    create.pfnCounterInterrogationCallback = OnCounterInterrogation;
    create.pfnActTermCallback = OnActTerm;
    create.pfnParameterActCallback = OnParameterAct;
    create.pfnServerStatusCallback = OnStatus;
    create.pfnDebugCallback = OnFrame;

    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    if (!server) {
        PrintFailure("KalvorCreate", code, value);
        return 1;
    }
    ServerConnectionSettings connection;
    ObjectConfig objects[ROW_COUNT];
    StackConfig config;
    BuildConfig(&o, &connection, objects, &config);
    int result = 0;
    if ((code = KalvorLoadConfiguration(server, &config, &value)) != 0) {
        PrintFailure("KalvorLoadConfiguration", code, value);
        result = 1;
    } else if ((code = KalvorStart(server, &value)) != 0) {
        PrintFailure("KalvorStart", code, value);
        result = 1;
    } else {
        Line("outstation: listening on %s port %u, common address %d, %u points of each monitored family, "
             "files in %s\n",
             o.address, o.port, COMMON_ADDRESS, o.points, o.files);
        for (size_t i = 0; i < ROW_COUNT; ++i)
            Line("  %s addresses %u..%u\n", kRows[i].name, (unsigned)kRows[i].firstAddress,
                 (unsigned)(kRows[i].firstAddress + RangeOf(&kRows[i], &o) - 1));
        u32 tick = 0;
        while (!gStop && (o.seconds == 0 || tick < o.seconds)) {
            for (int i = 0; i < 10 && !gStop; ++i) SleepMs(100);
            if (gStop) break;
            ++tick;
            UpdateValues(server, &o, tick);
        }
        if ((code = KalvorStop(server, &value)) != 0) {
            PrintFailure("KalvorStop", code, value);
            result = 1;
        }
    }
    if ((code = KalvorFree(server, &value)) != 0) {
        PrintFailure("KalvorFree", code, value);
        result = 1;
    }
    Line("outstation: stopped\n");
    return result;
}
