// The request flag of a connection's link record for each of the 23
// periodic requests, in the order of the settings' intervals.
#pragma once

#include <atomic>

#include "client/link/transport.h"
#include "kalvor/kalvor_records.h"

inline std::atomic<u8> &ClientRequestFlag(KalvorDataLink &link, u32 index) {
    if (index == PERIODIC_STATION_INTERROGATION) return link.u8InterrogationRequest;
    if (index < PERIODIC_COUNTER_INTERROGATION) return link.au8GroupRequest[index - PERIODIC_GROUP1_INTERROGATION];
    if (index == PERIODIC_COUNTER_INTERROGATION) return link.u8CounterInterrogationRequest;
    if (index < PERIODIC_CLOCK_SYNCHRONISATION) return link.au8CounterGroupRequest[index - PERIODIC_COUNTER_GROUP1];
    return link.u8ClockSyncRequest;
}
