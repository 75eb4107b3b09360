/*
 * Turns recorded IEC 104 frames into a synthetic loopback TCP capture and runs tshark over it.
 * WritePcap gives each connection index its own stream with an invented three-way handshake. It
 * then cuts each record's octets into segments with consistent sequence and acknowledgement
 * numbers, stamped in wall-clock time. CheckCapture and CaptureFields write that capture to a file
 * and pass it to tshark with their own filters. Each server port is decoded as IEC 60870-5-104,
 * and RunProgram collects the output.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

extern char** environ;

namespace ktest {

namespace {

// Payload octets per segment: a 3000-octet record goes out as 1460, 1460 and 80.
constexpr size_t kMaxSegment = 1460;

void Put16(Bytes& b, uint16_t v) {  // network order
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The Internet checksum adds big-endian 16-bit words onto the starting sum, pads an odd last octet
// with a zero low octet, folds carries into 16 bits and inverts the result.
uint16_t Checksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

struct Endpoint {
  uint16_t port = 0;
  uint32_t next = 0;    // next sequence number
  uint32_t unacked = 0; // octets the other side has not acknowledged
};

struct Stream {
  Endpoint client, server;
  bool opened = false;
};

class PcapWriter {
 public:
  explicit PcapWriter(std::FILE* f) : f_(f) {
    Bytes h;
    auto le32 = [&h](uint32_t v) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto le16 = [&h](uint16_t v) {
      h.push_back(static_cast<uint8_t>(v));
      h.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Classic pcap global header: magic, version 2.4, zero time zone and accuracy, snap length
    // 65535.
    le32(0xA1B2C3D4);  // microsecond time stamps, little-endian file
    le16(2);
    le16(4);
    le32(0);
    le32(0);
    le32(65535);
    le32(1);  // Ethernet
    ok_ = std::fwrite(h.data(), 1, h.size(), f_) == h.size();
  }

  void Segment(uint64_t usec, const Endpoint& from, const Endpoint& to, uint8_t flags,
               const uint8_t* data, size_t n) {
    Bytes tcp;
    Put16(tcp, from.port);
    Put16(tcp, to.port);
    Put32(tcp, from.next);
    // The acknowledgement number is the peer's next expected octet only when ACK is set, so the
    // bare SYN carries zero.
    Put32(tcp, (flags & 0x10) ? to.next : 0);
    tcp.push_back(0x50);  // 20-octet header
    tcp.push_back(flags);
    Put16(tcp, 65535);
    Put16(tcp, 0);  // checksum, below
    Put16(tcp, 0);
    tcp.insert(tcp.end(), data, data + n);
    // Pseudo header: 127.0.0.1 twice, protocol 6, TCP length.
    uint32_t pseudo = 0x7F00 + 0x0001 + 0x7F00 + 0x0001 + 6 + static_cast<uint32_t>(tcp.size());
    const uint16_t tsum = Checksum(tcp.data(), tcp.size(), pseudo);
    tcp[16] = static_cast<uint8_t>(tsum >> 8);
    tcp[17] = static_cast<uint8_t>(tsum);

    Bytes ip;
    ip.push_back(0x45);
    ip.push_back(0);
    Put16(ip, static_cast<uint16_t>(20 + tcp.size()));
    Put16(ip, ip_id_++);
    Put16(ip, 0x4000);  // don't fragment
    ip.push_back(64);
    ip.push_back(6);
    Put16(ip, 0);
    Put32(ip, 0x7F000001);
    Put32(ip, 0x7F000001);
    // The IP checksum covers only the 20-octet header, computed while its checksum field is still
    // zero.
    const uint16_t isum = Checksum(ip.data(), ip.size());
    ip[10] = static_cast<uint8_t>(isum >> 8);
    ip[11] = static_cast<uint8_t>(isum);

    Bytes pkt(12, 0);  // both MAC addresses zero, as on loopback
    Put16(pkt, 0x0800);
    pkt.insert(pkt.end(), ip.begin(), ip.end());
    pkt.insert(pkt.end(), tcp.begin(), tcp.end());

    Bytes rec;
    auto le32 = [&rec](uint32_t v) {
      for (int i = 0; i < 4; ++i) rec.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The record header holds seconds, microseconds, then captured and original length, which are
    // equal because nothing is truncated.
    le32(static_cast<uint32_t>(usec / 1000000));
    le32(static_cast<uint32_t>(usec % 1000000));
    le32(static_cast<uint32_t>(pkt.size()));
    le32(static_cast<uint32_t>(pkt.size()));
    rec.insert(rec.end(), pkt.begin(), pkt.end());
    // Once any write fails, ok_ stays false, so ok() speaks for the whole file.
    ok_ = ok_ && std::fwrite(rec.data(), 1, rec.size(), f_) == rec.size();
  }

  bool ok() const { return ok_; }

 private:
  std::FILE* f_;
  bool ok_ = false;
  uint16_t ip_id_ = 1;
};

constexpr uint8_t kSyn = 0x02, kPsh = 0x08, kAck = 0x10;

// The dialled side is the server: the remote port when this record's side dialled, otherwise the
// local port.
uint16_t ServerPortOf(const FrameRecord& r) { return r.dialed ? r.remote_port : r.local_port; }

// Reads both pipes of a child until it ends or the deadline passes.
TsharkResult RunProgram(const std::vector<std::string>& args) {
  TsharkResult res;
  int out[2], err[2];
  // Close-on-exec leaves the child only the duplicated ends on descriptors 1 and 2; stdin reads
  // /dev/null, so the child cannot wait for input.
  if (pipe2(out, O_CLOEXEC) != 0) return res;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must close, or reading never sees end of file after the child exits.
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&res.output, &res.errors};
    int open_pipes = 2;
    // Both pipes are drained together so that neither fills up and stalls the child. A read of
    // zero or an error closes that side, and after 120 seconds a child still writing is killed.
    while (open_pipes > 0 && Clock::now() < deadline) {
      if (poll(fds, 2, 200) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          --open_pipes;
        }
      }
    }
    if (open_pipes > 0) kill(pid, SIGKILL);
    int status = 0;
    // ran is true only for a normal exit with status 0; a killed child leaves exit_code and ran as
    // they were.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      res.exit_code = WEXITSTATUS(status);
      res.ran = res.exit_code == 0;
    }
  }
  close(out[0]);
  close(err[0]);
  size_t start = 0;
  // Counts non-empty lines, with or without a final newline, so "a\n\nb" counts 2.
  while (start < res.output.size()) {
    size_t end = res.output.find('\n', start);
    if (end == std::string::npos) end = res.output.size();
    if (end > start) ++res.lines;
    start = end + 1;
  }
  return res;
}

std::string TempPcapPath() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kalvor-capture-XXXXXX.pcap").string();
  // Suffix length 5 keeps ".pcap" out of the six replaced characters; the empty file is left for
  // WritePcap to overwrite.
  int fd = mkstemps(pattern.data(), 5);
  if (fd < 0) return {};
  close(fd);
  return pattern;
}

}  // namespace

std::vector<uint16_t> ServerPorts(const std::vector<FrameRecord>& frames) {
  std::vector<uint16_t> ports;
  for (const auto& r : frames) {
    const uint16_t p = ServerPortOf(r);
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  return ports;
}

bool WritePcap(const std::string& path, const std::vector<FrameRecord>& frames) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  PcapWriter w(f);

  // Steady-clock stamps become wall-clock ones; they never go backwards,
  // so the reader sees the record's order.
  const auto wall_now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  const auto steady_now = Clock::now();
  uint64_t last = 0;
  std::map<size_t, Stream> streams;

  for (const auto& r : frames) {
    // Each stamp is wall time now minus the frame's age on the steady clock. Frames 3 s and 1 s
    // old get wall_now - 3000000 and wall_now - 1000000 microseconds.
    const auto back =
        std::chrono::duration_cast<std::chrono::microseconds>(steady_now - r.at).count();
    uint64_t usec = static_cast<uint64_t>(wall_now - back);
    usec = std::max(usec, last);
    last = usec;

    // Streams are keyed by connection index. The first record of a connection emits SYN, SYN-ACK
    // and ACK, each SYN using one sequence number, before any data.
    Stream& s = streams[r.connection];
    if (!s.opened) {
      s.opened = true;
      s.server.port = ServerPortOf(r);
      s.client.port = r.dialed ? r.local_port : r.remote_port;
      s.client.next = 1000;
      s.server.next = 50000;
      w.Segment(usec, s.client, s.server, kSyn, nullptr, 0);
      ++s.client.next;
      w.Segment(usec, s.server, s.client, kSyn | kAck, nullptr, 0);
      ++s.server.next;
      w.Segment(usec, s.client, s.server, kAck, nullptr, 0);
    }
    // Who sent these octets: the peer is the server unless it dialled.
    const bool from_peer = r.dir == Direction::Sent;
    // A Sent record comes from the client when its side dialled and from the server otherwise;
    // Received records go the opposite way.
    const bool from_client = r.dialed ? from_peer : !from_peer;
    Endpoint& src = from_client ? s.client : s.server;
    Endpoint& dst = from_client ? s.server : s.client;
    for (size_t off = 0; off < r.bytes.size(); off += kMaxSegment) {
      const size_t n = std::min(kMaxSegment, r.bytes.size() - off);
      w.Segment(usec, src, dst, kPsh | kAck, r.bytes.data() + off, n);
      src.next += static_cast<uint32_t>(n);
      src.unacked += static_cast<uint32_t>(n);
      dst.unacked = 0;  // this segment acknowledged all of dst's octets
      // Keep the octets in flight below the advertised window, as the
      // kernel's own acknowledgements would.
      if (src.unacked > 16384) {
        // The twelfth full 1460-octet segment in one direction (17520 octets) triggers one pure
        // ACK back.
        w.Segment(usec, dst, src, kAck, nullptr, 0);
        src.unacked = 0;
      }
    }
  }
  const bool ok = w.ok();
  // This fails if any write or the close failed; the file is left on disk either way.
  return std::fclose(f) == 0 && ok;
}

TsharkResult RunTshark(const std::string& pcap, const std::vector<uint16_t>& ports,
                       const std::vector<std::string>& extra) {
  // -n skips name lookups, and each -d makes tshark decode that TCP port as IEC 60870-5-104.
  std::vector<std::string> args{"tshark", "-n", "-r", pcap};
  for (uint16_t p : ports) {
    args.push_back("-d");
    args.push_back("tcp.port==" + std::to_string(p) + ",iec60870_104");
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProgram(args);
}

namespace {
TsharkResult WithPcap(const std::vector<FrameRecord>& frames, const std::string& keep_path,
                      const std::vector<std::string>& extra) {
  // Without keep_path, a temporary file is made and removed afterwards. If it cannot be made or
  // written, the result comes back default-constructed.
  const std::string path = keep_path.empty() ? TempPcapPath() : keep_path;
  TsharkResult res;
  if (path.empty()) return res;
  if (WritePcap(path, frames)) res = RunTshark(path, ServerPorts(frames), extra);
  if (keep_path.empty()) std::remove(path.c_str());
  return res;
}
}  // namespace

TsharkResult CheckCapture(const std::vector<FrameRecord>& frames, const std::string& keep_path) {
  // The display filter keeps only malformed packets and those with an expert item of Warning or
  // worse, so any output line points to a problem.
  return WithPcap(frames, keep_path,
                  {"-Y", "_ws.malformed || _ws.expert.severity >= \"Warning\""});
}

TsharkResult CaptureFields(const std::vector<FrameRecord>& frames,
                           const std::vector<std::string>& fields) {
  // Prints one line per IEC 104 packet, with fields split by ';' and repeated values of one field
  // joined by '|'.
  std::vector<std::string> extra{"-Y", "iec60870_104", "-T", "fields", "-E", "separator=;",
                                 "-E", "aggregator=|"};
  for (const auto& f : fields) {
    extra.push_back("-e");
    extra.push_back(f);
  }
  return WithPcap(frames, "", extra);
}

}  // namespace ktest
