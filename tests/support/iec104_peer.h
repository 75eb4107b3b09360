// A scripted IEC 60870-5-104 peer for tests, on plain POSIX sockets.
//
// It plays the other end of a link for the engine under test: it listens on
// 127.0.0.1 and accepts the engine's connections, or dials out to an engine
// that listens. Every call that waits takes a time-out; nothing blocks
// forever.
//
//   ktest::Iec104Peer peer;
//   ASSERT_TRUE(peer.Listen());                  // port 0: read peer.Port()
//   ... start the client with peer.Port() ...
//   ASSERT_TRUE(peer.Accept(2s));
//   ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_ACT, 2s));  // con goes back by itself
//   auto cmd = peer.ExpectI(2s);                 // e.g. the interrogation
//   peer.SendI(ktest::ActCon(cmd->asdu));
//
// Automatic answers (each can be switched off in PeerOptions or at run
// time): STARTDT act -> con, STOPDT act -> con, TESTFR act -> con, and an
// S frame after w unacknowledged I frames (and, optionally, after a delay).
// Every frame is still handed to the test, answered or not.
//
// Threads and locks: one reader thread per connection reads the socket,
// cuts it into APDUs, keeps V(R) and the acknowledgement state, sends the
// automatic answers and queues the frames. Per connection, `mu_` guards link
// state, options, counters and the frame queue; `send_mu_` keeps each frame
// (with its sequence numbers) whole on the wire and is taken before `mu_`.
// The frame record shared by all connections has its own lock. Close(),
// Reset() and the destructors stop the reader and join it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/asdu_builder.h"

namespace ktest {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Control octet 1 of the U frames.
enum UFunc : uint8_t {
  STARTDT_ACT = 0x07,
  STARTDT_CON = 0x0B,
  STOPDT_ACT = 0x13,
  STOPDT_CON = 0x23,
  TESTFR_ACT = 0x43,
  TESTFR_CON = 0x83,
};
const char* UFuncName(uint8_t func);  // "STARTDT act", ... or "?"

enum class ApduKind : uint8_t { I, S, U, Invalid };

struct Apdu {
  ApduKind kind = ApduKind::Invalid;
  uint16_t ns = 0;    // I frames
  uint16_t nr = 0;    // I and S frames
  uint8_t ufunc = 0;  // U frames: control octet 1
  Bytes raw;          // the octets as they came, start octet first
  Bytes asdu;         // I frames
  std::string error;  // Invalid: what is wrong with it
  Clock::time_point at{};
  size_t connection = 0;

  bool IsI() const { return kind == ApduKind::I; }
  bool IsS() const { return kind == ApduKind::S; }
  bool IsU(uint8_t func) const { return kind == ApduKind::U && ufunc == func; }
  std::string Describe() const;  // "I(ns=1,nr=0) 64 01 06 ..." for failure messages
};

// Reads one whole frame; anything not a well-formed APDU comes back Invalid
// with the reason.
Apdu ParseApdu(const Bytes& frame);

// Well-formed frames, for tests that send them raw or spoil them first.
namespace frame {
Bytes U(uint8_t func);
Bytes S(uint16_t nr);
Bytes I(uint16_t ns, uint16_t nr, const Bytes& asdu);
}  // namespace frame

enum class Direction : uint8_t { Received, Sent };

// One entry of the traffic record. Received: one APDU, or a run of octets
// that did not make one. Sent: the octets of one write.
struct FrameRecord {
  Direction dir = Direction::Received;
  Clock::time_point at{};
  size_t connection = 0;
  uint16_t local_port = 0;   // the peer's end
  uint16_t remote_port = 0;  // the engine's end
  bool dialed = false;       // the peer opened this TCP connection
  Bytes bytes;
};

struct PeerOptions {
  bool auto_startdt = true;  // STARTDT act -> STARTDT con
  bool auto_stopdt = true;   // STOPDT act -> STOPDT con
  bool auto_testfr = true;   // TESTFR act -> TESTFR con
  uint16_t ack_after_w = 8;  // S frame after this many unacknowledged I frames; 0: never
  int ack_after_ms = 0;      // S frame once the oldest unacknowledged I frame is this old; 0: never
  uint16_t k = 0;            // SendI waits while k of its I frames are unacknowledged; 0: never
  // SendI's N(R): V(R), acknowledging every I frame received; false: the
  // N(R) of the last S frame, so that only S frames acknowledge (a client
  // that acknowledges late, as ack_after_w and ack_after_ms say).
  bool ack_in_i = true;
  Ms io_timeout{5000};       // bound of each send and of the wait for k credit
  // An outstation slow to read: the most its TCP offers as window
  // (TCP_WINDOW_CLAMP, from the connection's start; 0: the system's),
  // whether the reader reads at all (the engine's frames then wait in the
  // sockets, and the automatic answers with them), and its pause before
  // each read.
  int receive_window = 0;
  bool reading = true;
  Ms read_pause{0};
};

struct PeerCounters {
  uint64_t i_received = 0, s_received = 0, u_received = 0, invalid_received = 0;
  uint64_t i_sent = 0, s_sent = 0, u_sent = 0, raw_sent = 0;
  uint64_t sequence_errors = 0;  // received N(S) other than V(R)
  uint64_t ack_errors = 0;       // received N(R) acknowledging frames never sent
};

class FrameRecorder;

class PeerConnection {
 public:
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  ~PeerConnection();

  // Next frame received, in order. std::nullopt at the time-out, or at once
  // when nothing is queued and the other side has closed.
  std::optional<Apdu> ReadApdu(Ms timeout);
  // Reads until a frame matches; the frames passed over are dropped from the
  // queue (the record keeps them).
  std::optional<Apdu> WaitFor(const std::function<bool(const Apdu&)>& match, Ms timeout);
  std::optional<Apdu> ExpectU(uint8_t func, Ms timeout);
  std::optional<Apdu> ExpectI(Ms timeout);
  std::optional<Apdu> ExpectS(Ms timeout);
  size_t Pending() const;  // frames queued and not read
  void Discard();          // drop the queued frames

  bool SendU(uint8_t func);
  bool SendI(const Bytes& asdu);  // N(S) = V(S), N(R) = V(R) (see ack_in_i); then V(S) + 1
  // Several I frames, numbered as SendI numbers them, in one write (one TCP
  // segment on loopback). The k limit is not waited for.
  bool SendIs(const std::vector<Bytes>& asdus);
  // An I frame with the numbers given; V(S) and V(R) stay as they are.
  bool SendIWith(const Bytes& asdu, uint16_t ns, uint16_t nr);
  bool SendS();                   // N(R) = V(R)
  bool SendRaw(const Bytes& octets);  // one write, as given
  // The octets in fragments of the sizes given (the rest, if any, as a last
  // fragment), with a pause between fragments.
  bool SendSplit(const Bytes& octets, const std::vector<size_t>& fragments, Ms pause);

  uint16_t SendSequence() const;     // V(S)
  uint16_t ReceiveSequence() const;  // V(R)
  uint16_t LastAckReceived() const;  // last N(R) from the other side
  uint16_t UnackedSent() const;      // (V(S) - last N(R)) mod 32768
  bool DataTransferStarted() const;  // STARTDT con sent or received, not yet STOPDT con
  void SetSequence(uint16_t vs, uint16_t vr);  // e.g. near 32767 to test the wrap

  PeerOptions Options() const;
  void SetOptions(const PeerOptions& options);
  void SetAutoStartDt(bool on);
  void SetAutoTestFr(bool on);
  void SetAckAfterW(uint16_t w);

  bool WaitClosed(Ms timeout);  // true once the other side closed or reset
  // True once the other side's TCP has acknowledged every octet written
  // here, or has reset the connection; reads nothing.
  bool WaitSentTaken(Ms timeout);
  // True once the other side has reset the connection (read or not).
  bool ResetSeen();
  bool IsOpen() const;          // ours open and the other side not gone
  void Close();                 // FIN
  void Reset();                 // RST (SO_LINGER 0)

  PeerCounters Counters() const;
  size_t Index() const { return index_; }
  uint16_t LocalPort() const { return local_port_; }
  uint16_t RemotePort() const { return remote_port_; }

 private:
  friend class Iec104Peer;
  PeerConnection(int fd, size_t index, bool dialed, PeerOptions options,
                 std::shared_ptr<FrameRecorder> recorder);
  void ReaderLoop();
  void HandleFrame(Apdu a);
  void HandleOctets(const uint8_t* p, size_t n);
  void MaybeTimedAck();
  void EndOfStream();
  bool Write(const Bytes& octets);
  bool WriteLocked(const uint8_t* p, size_t n);
  void Shut(bool reset);

  const int fd_;
  const size_t index_;
  const bool dialed_;
  uint16_t local_port_ = 0;
  uint16_t remote_port_ = 0;
  std::shared_ptr<FrameRecorder> recorder_;

  std::mutex life_mu_;  // Close/Reset against each other
  std::mutex send_mu_;
  bool fd_closed_ = false;  // under send_mu_

  mutable std::mutex mu_;
  std::condition_variable cv_;
  PeerOptions options_;
  uint16_t vs_ = 0, vr_ = 0, peer_ack_ = 0;
  uint16_t acked_ = 0;  // the last N(R) sent
  uint16_t unacked_received_ = 0;
  Clock::time_point first_unacked_at_{};
  bool started_ = false;
  bool remote_closed_ = false;
  bool local_closed_ = false;
  PeerCounters counters_;
  std::deque<Apdu> queue_;

  Bytes inbuf_;  // reader thread only
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

class Iec104Peer {
 public:
  explicit Iec104Peer(PeerOptions options = {});
  ~Iec104Peer();
  Iec104Peer(const Iec104Peer&) = delete;
  Iec104Peer& operator=(const Iec104Peer&) = delete;

  // Options for connections made from now on. A connection's reader starts
  // at once, so switch automatic answers off here, before the engine
  // connects, not on the connection afterwards.
  PeerOptions Options() const;
  void SetOptions(const PeerOptions& options);

  // Listens on a loopback address (127.0.0.0/8 only); port 0 picks a free
  // one, read back with Port().
  bool Listen(uint16_t port = 0, const std::string& address = "127.0.0.1");
  uint16_t Port() const;
  void StopListening();
  // Takes the next connection made to the listener; it becomes current.
  bool Accept(Ms timeout);
  // Connects to an engine that listens, retrying until it accepts or the
  // time-out passes; the connection becomes current. A source address (on
  // 127.0.0.0/8) makes the connection come from there; empty: the system's
  // choice. A source port makes it come from that port (address reuse on,
  // so a connection left by Reset() can be made again from it). The connect
  // succeeds as soon as the engine's listener queues it, whether or not the
  // engine takes it.
  bool Dial(uint16_t port, Ms timeout, const std::string& address = "127.0.0.1",
            const std::string& source = "", uint16_t source_port = 0);

  // The current connection (the last accepted or dialled). Before the first
  // one, a closed stand-in whose calls all fail.
  PeerConnection& Conn();
  PeerConnection* Connection(size_t index);  // nullptr when there is none
  size_t ConnectionCount() const;
  void Select(size_t index);  // make another connection current

  // The current connection's calls.
  std::optional<Apdu> ReadApdu(Ms timeout) { return Conn().ReadApdu(timeout); }
  std::optional<Apdu> WaitFor(const std::function<bool(const Apdu&)>& m, Ms timeout) {
    return Conn().WaitFor(m, timeout);
  }
  std::optional<Apdu> ExpectU(uint8_t func, Ms timeout) { return Conn().ExpectU(func, timeout); }
  std::optional<Apdu> ExpectI(Ms timeout) { return Conn().ExpectI(timeout); }
  std::optional<Apdu> ExpectS(Ms timeout) { return Conn().ExpectS(timeout); }
  bool SendU(uint8_t func) { return Conn().SendU(func); }
  bool SendI(const Bytes& asdu) { return Conn().SendI(asdu); }
  bool SendIs(const std::vector<Bytes>& asdus) { return Conn().SendIs(asdus); }
  bool SendIWith(const Bytes& asdu, uint16_t ns, uint16_t nr) {
    return Conn().SendIWith(asdu, ns, nr);
  }
  bool SendS() { return Conn().SendS(); }
  bool SendRaw(const Bytes& octets) { return Conn().SendRaw(octets); }
  bool SendSplit(const Bytes& octets, const std::vector<size_t>& fragments, Ms pause) {
    return Conn().SendSplit(octets, fragments, pause);
  }
  bool WaitClosed(Ms timeout) { return Conn().WaitClosed(timeout); }
  void Close() { Conn().Close(); }
  void Reset() { Conn().Reset(); }
  PeerCounters Counters() const;  // summed over all connections

  // Every frame of every connection, in the order seen.
  std::vector<FrameRecord> Records() const;
  void ClearRecords();

 private:
  PeerConnection& Add(int fd, bool dialed);

  PeerOptions options_;
  std::shared_ptr<FrameRecorder> recorder_;
  mutable std::mutex mu_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<PeerConnection>> conns_;
  size_t current_ = 0;
  std::unique_ptr<PeerConnection> none_;
};

}  // namespace ktest
