// Turning a peer's traffic record into a capture file and letting tshark
// judge it.
//
// The pcap is written directly (no capture rights needed, no timing): one
// synthetic TCP connection per peer connection, with its handshake and the
// sequence and acknowledgement numbers the stream really had, so tshark
// reassembles frames that went out in fragments. Each connection keeps the real
// ports of the record; the IEC 104 port of each is handed to tshark's
// decode-as option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/iec104_peer.h"

namespace ktest {

bool WritePcap(const std::string& path, const std::vector<FrameRecord>& frames);

// The IEC 104 (server) port of each connection in the record, without
// repeats: the peer's port when it accepted, the engine's when it dialled.
std::vector<uint16_t> ServerPorts(const std::vector<FrameRecord>& frames);

struct TsharkResult {
  bool ran = false;      // tshark started and exited 0
  int exit_code = -1;
  std::string output;    // standard output
  std::string errors;    // standard error
  size_t lines = 0;      // non-empty lines of the output
};

// tshark -r PCAP -d tcp.port==P,iec60870_104 (for every P in ports) EXTRA...
// Arguments go to the program directly, never through a shell.
TsharkResult RunTshark(const std::string& pcap, const std::vector<uint16_t>& ports,
                       const std::vector<std::string>& extra);

// Writes the frames to a temporary pcap and lists every packet that tshark
// finds malformed or warns about; `lines` is their number, 0 when clean.
// Wireshark's decoder assumes a two-octet cause of transmission: check
// traffic built with cause size 2. With keep_path set, the pcap is written
// there and kept.
TsharkResult CheckCapture(const std::vector<FrameRecord>& frames,
                          const std::string& keep_path = "");

// One line per IEC 104 APDU field set (see the wire checks notes), e.g.
// {"iec60870_104.type", "iec60870_104.tx"}; separator ';', aggregator '|'.
TsharkResult CaptureFields(const std::vector<FrameRecord>& frames,
                           const std::vector<std::string>& fields);

}  // namespace ktest
