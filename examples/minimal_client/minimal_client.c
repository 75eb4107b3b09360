/* The smallest use of Kalvor's client: one connection to an outstation,
 * every update printed, one single command, then stop and free.
 *   minimal_client [IP [PORT]]    (default 127.0.0.1 2404)
 * Exits 0 once it has seen updates and its command was confirmed. */
#define _POSIX_C_SOURCE 200809L
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kalvor/kalvor.h"

static atomic_int gUpdates;

/* Called on a library thread for every point that arrives. */
static i16 OnUpdate(u16 id, PointAddress *a, PointValue *v, UpdateInfo *info, i16 *errorValue) {
    (void)id, (void)v, (void)errorValue;
    printf("update: type %u, address %u, cause %u\n", (unsigned)a->u32TypeId, (unsigned)a->u32IOA,
           (unsigned)info->u32COT);
    atomic_fetch_add(&gUpdates, 1);
    return 0;
}

static int Failed(const char *call, i16 code, i16 value) {
    ErrorTextRequest c = {code, 0, NULL, NULL}, v = {value, 0, NULL, NULL};
    KalvorErrorCodeString(&c);
    KalvorErrorValueString(&v);
    fprintf(stderr, "%s failed: %s, %s\n", call, c.pcErrorName, v.pcErrorName);
    return 1;
}

int main(int argc, char **argv) {
    const char *ip = argc > 1 ? argv[1] : "127.0.0.1";
    const u16 port = (u16)(argc > 2 ? atoi(argv[2]) : 2404);
    i16 code = 0, value = 0;
    setvbuf(stdout, NULL, _IOLBF, 0);

    StackCreateParams create = {0};
    create.u32AppFlag = APP_CLIENT;
    create.u16ObjectId = 1;
    create.pfnUpdateCallback = OnUpdate;
    KalvorObject *client = KalvorCreate(&create, &code, &value);
    if (!client) return Failed("KalvorCreate", code, value);

    ClientServerSettings server = {0}; /* one outstation, common address 1 */
    server.u32ConnectionMode = DATA_MODE;
    server.u8CommonAddressCount = 1;
    server.au16CommonAddress[0] = 1;
    server.u16KValue = 12, server.u16WValue = 8;
    server.u8T0 = 30, server.u8T1 = 15, server.u8T2 = 10, server.u16T3 = 20;
    server.u32CommandTimeout = 5000; /* ms */
    server.u32COTSize = COT_TWO_BYTE;
    server.u16PortNumber = port;
    snprintf(server.ai8ServerIPAddress, sizeof server.ai8ServerIPAddress, "%s", ip);
    StackConfig config = {0};
    config.sClientConfig.u8AutoGenerate = 1; /* no point list: report whatever arrives */
    config.sClientConfig.u8TimeBase = 1;     /* UTC */
    config.sClientConfig.u16NoofServer = 1;
    config.sClientConfig.psClientServerSettings = &server;
    snprintf(config.sClientConfig.ai8LocalIPAddress, 16, "0.0.0.0");

    int result = 0;
    if ((code = KalvorLoadConfiguration(client, &config, &value)) != 0) {
        result = Failed("KalvorLoadConfiguration", code, value);
    } else if ((code = KalvorStart(client, &value)) != 0) {
        result = Failed("KalvorStart", code, value);
    } else {
        /* Up to 30 s for a few updates: the link is then in data transfer. */
        for (int i = 0; i < 300 && atomic_load(&gUpdates) < 5; ++i)
            nanosleep(&(struct timespec){0, 100 * 1000 * 1000}, NULL);
        /* Single command ON to address 10000: returns once the outstation confirmed it. */
        PointAddress target = {.u16PortNumber = port, .u16CommonAddress = 1, .u32IOA = 10000, .u32TypeId = C_SC_NA_1};
        snprintf(target.ai8IPAddress, sizeof target.ai8IPAddress, "%s", ip);
        u8 on = 1;
        PointValue command = {.u32DataType = SINGLE_POINT_DATA, .u32DataSize = 1, .pvValue = &on};
        TgtGetTime(TGT_TIME_UTC, &command.sTime, &value); /* every value carries a valid time */
        CommandParams params = {0};                       /* qualifier 0: no pulse */
        if (atomic_load(&gUpdates) == 0) {
            fprintf(stderr, "no update within 30 s\n");
            result = 1;
        } else if ((code = KalvorOperate(client, &target, &command, &params, &value)) != 0) {
            result = Failed("KalvorOperate", code, value);
        } else {
            printf("command confirmed\n");
        }
        if ((code = KalvorStop(client, &value)) != 0) result = Failed("KalvorStop", code, value);
    }
    if ((code = KalvorFree(client, &value)) != 0) result = Failed("KalvorFree", code, value);
    printf("%d updates\n", atomic_load(&gUpdates));
    return result;
}
