// Checks frames with an independent IEC 60870-5-104 decoder: writes APDUs
// as a pcap of one TCP connection on 127.0.0.1 and reads back the fields
// tshark decodes from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvor_test {

// Octets one side sent in one TCP segment: one APDU or several joined.
struct TsharkSegment {
    std::vector<uint8_t> octets;
    bool fromServer;  // server (the outstation, on the decoded port) to client, else client to server
};

// True when tshark can be started.
bool TsharkAvailable();

// A fresh directory under the system's temporary folder, removed with its
// files when the object goes.
class TsharkTempDir {
public:
    TsharkTempDir();
    ~TsharkTempDir();
    TsharkTempDir(const TsharkTempDir &) = delete;
    TsharkTempDir &operator=(const TsharkTempDir &) = delete;
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes the segments as a classic pcap (Ethernet, IPv4, TCP) of one
// connection between 127.0.0.1:40000 (client) and 127.0.0.1:serverPort,
// opened by a handshake, with consistent sequence and acknowledgement
// numbers and checksums. False with a reason on failure.
bool WriteIec104Pcap(const std::string &path, const std::vector<TsharkSegment> &segments, uint16_t serverPort,
                     std::string *error = nullptr);

struct TsharkRows {
    bool ok = false;
    std::string error;
    // One row per frame that passed the filter, one cell per field; a field
    // with several occurrences (one per object) is joined with '|'.
    std::vector<std::vector<std::string>> rows;
};

// Runs tshark on a capture with `serverPort` decoded as IEC 60870-5-104.
TsharkRows TsharkFields(const std::string &pcapPath, uint16_t serverPort, const std::vector<std::string> &fields,
                        const std::string &displayFilter = "iec60870_asdu");

// Frames that tshark marks malformed or reports with a warning or worse;
// -1 when tshark could not run.
int TsharkProblemCount(const std::string &pcapPath, uint16_t serverPort, std::string *error = nullptr);

// Writes the segments to a temporary capture and returns tshark's fields.
TsharkRows TsharkDecode(const std::vector<TsharkSegment> &segments, uint16_t serverPort,
                        const std::vector<std::string> &fields, const std::string &displayFilter = "iec60870_asdu");

// Splits a cell of several occurrences; an empty cell gives no parts.
std::vector<std::string> TsharkSplit(const std::string &cell, char aggregator = '|');

// An I frame around an ASDU with the given send and receive numbers.
std::vector<uint8_t> TsharkIFrame(const std::vector<uint8_t> &asdu, uint16_t sendSequence, uint16_t receiveSequence);

}  // namespace kalvor_test
