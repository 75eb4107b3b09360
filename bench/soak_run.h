// The soak of both engines: server objects of several connections each,
// one client object per server connection, updates at a steady rate per
// connection and a command per second per client, all in one process over
// loopback. The bench runs it for a minute and prints the figures; a short
// form runs in the test suite under the sanitizers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

struct Settings {
    unsigned servers = 10;
    unsigned connectionsPerServer = 5;  // one client object each
    unsigned updatesPerSecond = 1000;   // per connection
    unsigned seconds = 60;
    unsigned baselineSecond = 10;       // resources are compared from this second to the end
    bool commands = true;               // one command per second per client
    std::string address = "127.0.0.1";  // the servers listen here
};

// Descriptors, threads and resident memory of this process at one moment.
struct Resources {
    unsigned second = 0;
    long descriptors = 0;
    long threads = 0;
    long residentKiB = 0;
    long heapKiB = -1;  // allocated and not freed, as malloc counts it (-1: not known)
};

struct Result {
    std::string error;                 // set when the run could not be set up
    unsigned clientsUp = 0;
    uint64_t updatesSent = 0;          // changes written with KalvorUpdate, times the connections they go to
    uint64_t updatesDelivered = 0;     // spontaneous updates the clients' callbacks received
    uint64_t outOfOrder = 0;           // an update whose value was not the next one of its point
    uint64_t updateFailures = 0;       // KalvorUpdate calls refused
    uint64_t commandsSent = 0;
    uint64_t commandsConfirmed = 0;
    uint64_t commandFailures = 0;
    uint64_t linkDrops = 0;            // a client's connection reported down while the soak ran
    std::string commandKind;           // what the command was, or why none was sent
    std::vector<Resources> samples;    // one a second
    Resources baseline;                // at the baseline second
    Resources last;                    // at the end of the updates
    double seconds = 0;                // how long the updates ran
};

Result Run(const Settings &settings);

// The run's figures, one per line.
std::string Report(const Settings &settings, const Result &result);

}  // namespace soak
