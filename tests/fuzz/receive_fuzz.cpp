// Fuzz target of the client's receive path: TCP octets are cut into APDUs,
// every I-frame's ASDU goes through the decode dispatch into the update
// queue and the response mailbox, and the update task's delivery compares
// the objects with a point list (or reports them all) and calls the update
// callback, which reads every value octet it is given.
//
// The first input octet picks the client (point list with a two-octet
// cause, or auto-generate mode with a one-octet cause) and whether a lost
// connection is reported after the octets; the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/apci.h"
#include "client/data/database.h"
#include "client/data/decode_dispatch.h"
#include "client/config/engine_block.h"
#include "client/data/update_queue.h"
#include "client/data/update_task.h"
#include "kalvor/kalvor_records.h"

namespace {

volatile u32 gSink;

i16 OnUpdate(u16, PointAddress *address, PointValue *value, UpdateInfo *info, i16 *) {
    u32 sum = address->u32IOA + address->u32TypeId + info->u32COT + value->u16Quality;
    const u8 *octets = static_cast<const u8 *>(value->pvValue);
    for (u32 i = 0; i < value->u32DataSize; ++i) sum += octets[i];
    sum += static_cast<u32>(std::strlen(address->ai8IPAddress));
    gSink = sum;
    return 0;
}

struct Client {
    KalvorObject object{};
    std::vector<ClientServerSettings> servers;
    std::vector<ObjectConfig> points;
    ClientUpdateDelivery delivery;

    Client(bool autoGenerate, u32 cotSize) {
        ClientServerSettings s{};
        s.u8CommonAddressCount = 2;
        s.au16CommonAddress[0] = 1;
        s.au16CommonAddress[1] = 0x0102;
        s.u16KValue = 12;
        s.u16WValue = 8;
        s.u8T0 = s.u8T1 = s.u8T2 = 10;
        s.u16T3 = 20;
        s.u16PortNumber = 2404;
        s.u32COTSize = cotSize;
        std::strcpy(s.ai8ServerIPAddress, "127.0.0.1");
        const u32 types[] = {1, 3, 5, 7, 9, 11, 13, 15, 21, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
        u32 ioa = 1;
        for (u32 t : types) {
            ObjectConfig o{};
            o.u32TypeId = t;
            o.u32IOA = ioa;
            o.u16Range = 8;
            o.u16CommonAddress = 1;
            o.u32InterrogationGroup = (t == 15 || t == 37) ? REQCOGEN : (t >= 38 ? NOTUSED : INROGEN);
            points.push_back(o);
            ioa += 8;
        }
        for (u32 t : {110u, 111u, 112u}) {
            ObjectConfig o{};
            o.u32TypeId = t;
            o.u32IOA = ioa++;
            o.u16Range = 1;
            o.u16CommonAddress = 1;
            o.u32KPA = PARAMETER_THRESHOLDVALUE;
            o.u32InterrogationGroup = INROGEN;
            points.push_back(o);
        }
        if (!autoGenerate) {
            s.u16NoofObject = static_cast<u16>(points.size());
            s.psObjectConfig = points.data();
        }
        servers.push_back(s);

        StackConfig config{};
        config.sClientConfig.u8AutoGenerate = autoGenerate ? 1 : 0;
        config.sClientConfig.u16NoofServer = 1;
        config.sClientConfig.psClientServerSettings = servers.data();
        object.u32State = OBJECT_STATE_CREATED;
        object.sStackCreateParams.u32AppFlag = APP_CLIENT;
        object.sStackCreateParams.pfnUpdateCallback = OnUpdate;
        i16 value = 0;
        i16 code = eClientCreate(&object, &value);
        if (code == 0) code = eClientCheckConfiguration(&config, &value);
        if (code == 0) code = eClientLoadConfiguration(object.psSCLClientParameters, &config, &value);
        if (code != 0) {
            std::fprintf(stderr, "client not loaded: %d %d\n", code, value);
            std::abort();
        }
        ClientUpdateDeliveryPrepare(object.psSCLClientParameters, &delivery);
    }

    SCLClientParameters *Block() { return object.psSCLClientParameters; }
};

Client &PointListClient() {
    static Client client(false, COT_TWO_BYTE);
    return client;
}
Client &AutoClient() {
    static Client client(true, COT_ONE_BYTE);
    return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const u8 mode = data[0];
    Client &client = (mode & 1) ? AutoClient() : PointListClient();
    SCLClientParameters *b = client.Block();

    apci::ApduReceiver receiver(4096);
    u8 apdu[apci::kMaxApdu];
    std::size_t at = 1;
    while (at < size) {
        const std::size_t room = receiver.WriteSpace();
        const std::size_t n = std::min(room, size - at);
        if (n == 0) break;
        std::memcpy(receiver.WritePtr(), data + at, n);
        receiver.Commit(n);
        at += n;
        for (;;) {
            u16 length = 0;
            const auto result = receiver.Next(apdu, &length);
            if (result == apci::ApduReceiver::Result::kBadLength) {
                receiver.Clear();
                break;
            }
            if (result != apci::ApduReceiver::Result::kApdu) break;
            apci::ApciFormatRecord format{};
            if (apci::ClassifyControl(apdu, &format) != apci::ControlFault::kNone) continue;
            if (format.u8Format != apci::kFormatI) continue;
            i16 value = 0;
            ClientDecodeApdu(b, 0, apdu, length, &value);
            // Delivery in small steps too, so the ring is seen part-full.
            if (mode & 4) ClientUpdateDeliverPass(b, &client.delivery, 0);
        }
    }
    if (mode & 2) ClientUpdateQueuePutConnectionEvent(b, 0);
    while (ClientUpdateDeliverPass(b, &client.delivery, 0) != 0) {
    }
    return 0;
}
