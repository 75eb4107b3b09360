// Threads: one reader per connection (PeerConnection::ReaderLoop); the
// test's own thread(s) for every other call. Locks: see iec104_peer.h.
#include "support/iec104_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ktest {

namespace {

// Sequence numbers are 15 bits wide and count modulo 32768. Every V(S), V(R) and N(R) is masked
// with this, so (32767 + 1) & kSeqMask gives 0.
constexpr uint16_t kSeqMask = 0x7FFF;

// Milliseconds left until the deadline, as an int for poll(). A deadline already passed gives 0,
// and very long waits are capped at 1000000 so the cast cannot overflow.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Port of the local end (peer false) or the remote end (peer true), in host order. It gives 0 when
// the call fails.
uint16_t SockPort(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
               : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return r == 0 ? ntohs(a.sin_port) : 0;
}

// Traffic stays on this machine: only 127.0.0.0/8 is accepted.
bool LoopbackAddress(const std::string& text, in_addr* out) {
  if (inet_pton(AF_INET, text.c_str(), out) != 1) return false;
  return (ntohl(out->s_addr) >> 24) == 127;
}

// Turns off Nagle coalescing, so each small APDU goes out as its own segment at once. The result
// of setsockopt is ignored.
void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// On the listener or before connect() for the first window, and again on
// the connection. A clamp, not a small SO_RCVBUF: with a buffer that small
// the system drops segments it had room for in the window, and the other
// side's acknowledgements then stall both directions for seconds.
void SetReceiveWindow(int fd, int octets) {
  // Only a positive value sets the clamp; 0 leaves the system's window.
  if (octets > 0) setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &octets, sizeof octets);
}

// Forward distance from `from` to `to` on the 15-bit ring, so wrapped values still compare. From
// 32766 to 1: (1 - 32766) & 0x7FFF = 3.
uint16_t Distance(uint16_t from, uint16_t to) {
  return static_cast<uint16_t>((to - from) & kSeqMask);
}

}  // namespace

// The traffic record shared by every connection of one Iec104Peer. Reader threads and test threads
// add to it concurrently, and Snapshot returns a copy so callers iterate without holding the lock.
class FrameRecorder {
 public:
  void Add(FrameRecord r) {
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(std::move(r));
  }
  std::vector<FrameRecord> Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    records_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<FrameRecord> records_;
};

// Only the six exact control octets have names; any other value, including a malformed U octet,
// gives "?".
const char* UFuncName(uint8_t func) {
  switch (func) {
    case STARTDT_ACT: return "STARTDT act";
    case STARTDT_CON: return "STARTDT con";
    case STOPDT_ACT: return "STOPDT act";
    case STOPDT_CON: return "STOPDT con";
    case TESTFR_ACT: return "TESTFR act";
    case TESTFR_CON: return "TESTFR con";
    default: return "?";
  }
}

std::string Apdu::Describe() const {
  char head[64];
  switch (kind) {
    case ApduKind::I:
      std::snprintf(head, sizeof head, "I(ns=%u,nr=%u) ", ns, nr);
      return head + ToHex(asdu);
    case ApduKind::S:
      std::snprintf(head, sizeof head, "S(nr=%u)", nr);
      return head;
    case ApduKind::U:
      return std::string("U(") + UFuncName(ufunc) + ")";
    case ApduKind::Invalid:
      break;
  }
  return "invalid (" + error + ") " + ToHex(raw);
}

// The checks run in this order: start octet, length range, and total size equal to length + 2.
// Only after that is the control field looked at, so f[2]..f[5] always exist, because the length
// is at least 4.
Apdu ParseApdu(const Bytes& f) {
  Apdu a;
  a.raw = f;
  // Marks the result Invalid with its reason and returns a copy of it. raw is already filled, so
  // Describe can show the octets.
  auto bad = [&a](const char* why) {
    a.kind = ApduKind::Invalid;
    a.error = why;
    return a;
  };
  if (f.size() < 2 || f[0] != 0x68) return bad("no start octet");
  // The length octet counts the four control octets plus the ASDU, so 253 caps a frame at 255
  // octets.
  if (f[1] < 4 || f[1] > 253) return bad("length octet out of 4..253");
  if (f.size() != static_cast<size_t>(f[1]) + 2) return bad("length octet disagrees with the frame");
  const uint8_t c1 = f[2];
  if ((c1 & 0x01) == 0) {
    if (f[4] & 0x01) return bad("I frame with bit 0 of control octet 3 set");
    if (f[1] == 4) return bad("I frame without ASDU");
    a.kind = ApduKind::I;
    // Each 15-bit number sits in bits 1..7 of the low octet and in the whole high octet. Octets
    // 0x02 0x00 give 1, and octets 0x00 0x01 give 0x100 >> 1 = 128.
    a.ns = static_cast<uint16_t>((c1 | (f[3] << 8)) >> 1);
    a.nr = static_cast<uint16_t>((f[4] | (f[5] << 8)) >> 1);
    a.asdu.assign(f.begin() + 6, f.end());
    return a;
  }
  // S and U frames have exactly the four control octets and no ASDU.
  if (f[1] != 4) return bad("S or U frame longer than 4 control octets");
  // Low bits 01 mean an S frame. Its octet 1 must be exactly 0x01, octet 2 must be zero and bit 0
  // of octet 3 must be zero.
  if ((c1 & 0x03) == 0x01) {
    if (c1 != 0x01 || f[3] != 0 || (f[4] & 0x01)) return bad("S frame with stray bits");
    a.kind = ApduKind::S;
    a.nr = static_cast<uint16_t>((f[4] | (f[5] << 8)) >> 1);
    return a;
  }
  // Low bits 11 mean a U frame. The six function bits must hold exactly one set bit: STARTDT act
  // 0x07 gives bits 1 and passes, while 0x0F gives bits 3 and is rejected.
  const uint8_t bits = c1 >> 2;
  if (f[3] != 0 || f[4] != 0 || f[5] != 0 || bits == 0 || (bits & (bits - 1)) != 0)
    return bad("U frame without exactly one function");
  a.kind = ApduKind::U;
  a.ufunc = c1;
  return a;
}

namespace frame {
// func is written as given, unchecked, so tests can build U frames that ParseApdu rejects.
Bytes U(uint8_t func) { return {0x68, 0x04, func, 0x00, 0x00, 0x00}; }
// Example: nr 200 gives low octet (400 & 0xFF) = 0x90 and high octet 200 >> 7 = 1. Parsing 0x190
// >> 1 gives 200 again.
Bytes S(uint16_t nr) {
  nr &= kSeqMask;
  return {0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>((nr << 1) & 0xFF),
          static_cast<uint8_t>(nr >> 7)};
}
// There is no size check here, and the length octet is the ASDU size + 4 cut to 8 bits. SendI,
// SendIs and SendIWith reject ASDUs outside 1..249 before calling this.
Bytes I(uint16_t ns, uint16_t nr, const Bytes& asdu) {
  ns &= kSeqMask;
  nr &= kSeqMask;
  Bytes f(6 + asdu.size());
  f[0] = 0x68;
  f[1] = static_cast<uint8_t>((asdu.size() + 4) & 0xFF);
  f[2] = static_cast<uint8_t>((ns << 1) & 0xFF);
  f[3] = static_cast<uint8_t>(ns >> 7);
  f[4] = static_cast<uint8_t>((nr << 1) & 0xFF);
  f[5] = static_cast<uint8_t>(nr >> 7);
  std::copy(asdu.begin(), asdu.end(), f.begin() + 6);
  return f;
}
}  // namespace frame

// ---------------------------------------------------------------------------
// PeerConnection

PeerConnection::PeerConnection(int fd, size_t index, bool dialed, PeerOptions options,
                               std::shared_ptr<FrameRecorder> recorder)
    : fd_(fd), index_(index), dialed_(dialed), recorder_(std::move(recorder)),
      options_(options) {
  // A negative fd is the connection Iec104Peer::Conn returns before any real one exists. Both
  // closed flags are set, so waits return at once and writes fail, and no reader thread is
  // started.
  if (fd_ < 0) {
    fd_closed_ = true;
    local_closed_ = true;
    return;
  }
  // The ports are read once here and stamped on every record of this connection.
  local_port_ = SockPort(fd_, false);
  remote_port_ = SockPort(fd_, true);
  SetNoDelay(fd_);
  SetReceiveWindow(fd_, options_.receive_window);
  // The reader is started last, because it uses the socket, options and recorder at once. Shut
  // joins it.
  reader_ = std::thread([this] { ReaderLoop(); });
}

// Shut returns early if the socket was already closed; an earlier Close or Reset has then joined
// the reader.
PeerConnection::~PeerConnection() { Shut(false); }

// Each pass rereads `reading` and `read_pause` under mu_, so SetOptions takes effect within one
// pass. While not reading, the loop skips both poll and MaybeTimedAck. Incoming octets then wait
// in the socket, and no timed S frame goes out.
void PeerConnection::ReaderLoop() {
  uint8_t buf[4096];
  while (!stop_.load()) {
    bool reading = true;
    Ms pause{0};
    {
      std::lock_guard<std::mutex> lock(mu_);
      reading = options_.reading;
      pause = options_.read_pause;
    }
    if (!reading) {
      std::this_thread::sleep_for(Ms(1));
      continue;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    pollfd p{fd_, POLLIN, 0};
    // The 10 ms poll bounds how long stop_ and the timed acknowledgement go unchecked.
    int r = poll(&p, 1, 10);
    if (r < 0 && errno != EINTR) {
      EndOfStream();
      return;
    }
    if (r > 0) {
      // A return of 0 is the other side's orderly close. EAGAIN and EINTR only mean nothing is
      // ready yet.
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        HandleOctets(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        EndOfStream();
        return;
      }
    }
    // This runs after every poll, whether or not octets came, so a timed S frame can go out during
    // silence.
    MaybeTimedAck();
  }
}

// Runs only on the reader thread. Leftover octets of an unfinished frame become one Invalid APDU,
// queued before remote_closed_ is set. ReadApdu therefore still returns it after the close.
void PeerConnection::EndOfStream() {
  if (!inbuf_.empty()) {
    Apdu a;
    a.raw = inbuf_;
    a.error = "connection ended inside a frame";
    a.at = Clock::now();
    inbuf_.clear();
    HandleFrame(std::move(a));
  }
  std::lock_guard<std::mutex> lock(mu_);
  remote_closed_ = true;
  cv_.notify_all();
}

// Appends the new octets, then cuts out every complete unit. All units from one recv share one
// timestamp. An incomplete frame stops the loop and stays in inbuf_ for the next call; for example
// 68 04 07 00 has only 4 of the 6 octets needed.
void PeerConnection::HandleOctets(const uint8_t* p, size_t n) {
  const auto now = Clock::now();
  inbuf_.insert(inbuf_.end(), p, p + n);
  size_t pos = 0;
  while (pos < inbuf_.size()) {
    Apdu a;
    a.at = now;
    if (inbuf_[pos] != 0x68) {
      size_t end = pos;
      while (end < inbuf_.size() && inbuf_[end] != 0x68) ++end;
      a.raw.assign(inbuf_.begin() + static_cast<long>(pos), inbuf_.begin() + static_cast<long>(end));
      a.error = "octets outside a frame";
      pos = end;
    } else {
      // The length octet has not arrived yet.
      if (inbuf_.size() - pos < 2) break;
      const uint8_t len = inbuf_[pos + 1];
      if (len < 4 || len > 253) {
        // Only the start and length octets are consumed, and the rest is rescanned. 68 02 43 00 00
        // 00 gives an invalid [68 02], then a run 43 00 00 00 "outside a frame".
        a.raw.assign(inbuf_.begin() + static_cast<long>(pos), inbuf_.begin() + static_cast<long>(pos + 2));
        a.error = "length octet out of 4..253";
        pos += 2;
      } else {
        // Waits until the whole frame, length + 2 octets, is buffered.
        if (inbuf_.size() - pos < static_cast<size_t>(len) + 2) break;
        Bytes f(inbuf_.begin() + static_cast<long>(pos),
                inbuf_.begin() + static_cast<long>(pos + len + 2));
        pos += len + 2;
        a = ParseApdu(f);
        // ParseApdu returns a fresh Apdu, so the timestamp is set again.
        a.at = now;
      }
    }
    HandleFrame(std::move(a));
  }
  // The consumed prefix is erased once, after all units are handled.
  inbuf_.erase(inbuf_.begin(), inbuf_.begin() + static_cast<long>(pos));
}

// The record entry is made before any automatic answer is written, so the record shows the
// received frame first. Link state changes under mu_. Answers are sent after mu_ is released,
// because SendU and SendS take send_mu_ first.
void PeerConnection::HandleFrame(Apdu a) {
  a.connection = index_;
  recorder_->Add({Direction::Received, a.at, index_, local_port_, remote_port_, dialed_, a.raw});

  uint8_t reply = 0;
  bool send_s = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An N(R) is accepted only if it lies between the last N(R) and V(S), going forward. With
    // peer_ack_ 5 and vs_ 8, nr 7 is accepted (2 <= 3), while nr 9 (4 > 3) counts an ack error and
    // leaves peer_ack_ as it was.
    auto check_ack = [this](uint16_t nr) {
      if (Distance(peer_ack_, nr) <= Distance(peer_ack_, vs_)) {
        peer_ack_ = nr;
      } else {
        ++counters_.ack_errors;
      }
    };
    switch (a.kind) {
      case ApduKind::I:
        ++counters_.i_received;
        // V(R) still follows the received N(S), so one gap is counted once and not again for every
        // later frame.
        if (a.ns != vr_) ++counters_.sequence_errors;
        vr_ = static_cast<uint16_t>((a.ns + 1) & kSeqMask);
        check_ack(a.nr);
        // Only the first frame of an unacknowledged run sets the time, so the timed
        // acknowledgement measures from the oldest frame.
        if (unacked_received_++ == 0) first_unacked_at_ = a.at;
        send_s = options_.ack_after_w != 0 && unacked_received_ >= options_.ack_after_w;
        break;
      case ApduKind::S:
        ++counters_.s_received;
        check_ack(a.nr);
        break;
      case ApduKind::U:
        ++counters_.u_received;
        // The function octet is exact, so at most one of these can match.
        if (a.ufunc == STARTDT_ACT && options_.auto_startdt) reply = STARTDT_CON;
        if (a.ufunc == STOPDT_ACT && options_.auto_stopdt) reply = STOPDT_CON;
        if (a.ufunc == TESTFR_ACT && options_.auto_testfr) reply = TESTFR_CON;
        if (a.ufunc == STARTDT_CON) started_ = true;
        if (a.ufunc == STOPDT_CON) started_ = false;
        break;
      case ApduKind::Invalid:
        ++counters_.invalid_received;
        break;
    }
    cv_.notify_all();  // acknowledgements may have opened the k window
  }
  // Answer before the test sees the frame, so whatever it sends next
  // follows the answer on the wire.
  if (reply) SendU(reply);
  // SendS reads V(R) again when it sends, so the N(R) covers this frame.
  if (send_s) SendS();
  std::lock_guard<std::mutex> lock(mu_);
  // The frame is queued only after the answers are written.
  queue_.push_back(std::move(a));
  cv_.notify_all();
}

void PeerConnection::MaybeTimedAck() {
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    due = options_.ack_after_ms > 0 && unacked_received_ > 0 &&
          Clock::now() - first_unacked_at_ >= Ms(options_.ack_after_ms);
  }
  if (due) SendS();
}

// Callers hold send_mu_, which also guards fd_closed_. One io_timeout covers the whole write, and
// partial sends continue from where they stopped.
bool PeerConnection::WriteLocked(const uint8_t* p, size_t n) {
  if (fd_closed_) return false;
  Ms timeout;
  {
    std::lock_guard<std::mutex> lock(mu_);
    timeout = options_.io_timeout;
  }
  const auto deadline = Clock::now() + timeout;
  size_t done = 0;
  bool ok = true;
  while (done < n) {
    ssize_t w = send(fd_, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{fd_, POLLOUT, 0};
      int left = RemainingMs(deadline);
      // A poll that times out loops once more. RemainingMs is then 0, so the write fails.
      if (left > 0 && poll(&pf, 1, left) >= 0) continue;
    }
    // Reached on a zero-length send, on any other error, or once the deadline has passed.
    ok = false;
    break;
  }
  // Even a failed write records the octets that did go out, so the record matches the wire.
  if (done > 0) {
    recorder_->Add({Direction::Sent, Clock::now(), index_, local_port_, remote_port_, dialed_,
                    Bytes(p, p + done)});
  }
  return ok;
}

// Takes only send_mu_ and leaves the sequence state untouched.
bool PeerConnection::Write(const Bytes& octets) {
  std::lock_guard<std::mutex> lock(send_mu_);
  return WriteLocked(octets.data(), octets.size());
}

// Also wakes when either side closes. Frames still queued are returned first, and std::nullopt
// comes only with an empty queue.
std::optional<Apdu> PeerConnection::ReadApdu(Ms timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout,
               [this] { return !queue_.empty() || remote_closed_ || local_closed_; });
  if (queue_.empty()) return std::nullopt;
  Apdu a = std::move(queue_.front());
  queue_.pop_front();
  return a;
}

// One deadline spans every read. Frames that do not match are popped and lost from the queue. Once
// the time is used up, a zero wait still returns a frame already queued.
std::optional<Apdu> PeerConnection::WaitFor(const std::function<bool(const Apdu&)>& match,
                                            Ms timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto a = ReadApdu(Ms(RemainingMs(deadline)));
    if (!a) return std::nullopt;
    if (match(*a)) return a;
  }
}

std::optional<Apdu> PeerConnection::ExpectU(uint8_t func, Ms timeout) {
  return WaitFor([func](const Apdu& a) { return a.IsU(func); }, timeout);
}
std::optional<Apdu> PeerConnection::ExpectI(Ms timeout) {
  return WaitFor([](const Apdu& a) { return a.IsI(); }, timeout);
}
std::optional<Apdu> PeerConnection::ExpectS(Ms timeout) {
  return WaitFor([](const Apdu& a) { return a.IsS(); }, timeout);
}

size_t PeerConnection::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void PeerConnection::Discard() {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.clear();
}

// The counter and started_ change only after a successful write. mu_ is taken inside send_mu_, in
// the lock order the reader also follows.
bool PeerConnection::SendU(uint8_t func) {
  std::lock_guard<std::mutex> send_lock(send_mu_);
  const Bytes f = frame::U(func);
  const bool ok = WriteLocked(f.data(), f.size());
  std::lock_guard<std::mutex> lock(mu_);
  if (ok) {
    ++counters_.u_sent;
    if (func == STARTDT_CON) started_ = true;
    if (func == STOPDT_CON) started_ = false;
  }
  return ok;
}

// The 1..249 limit keeps the length octet within 253. The k wait comes before send_mu_ is taken,
// so the reader can still answer and update peer_ack_ meanwhile. With k 12, peer_ack_ 0 and vs_
// 12, it waits until an acknowledgement arrives or io_timeout passes, and fails if the window is
// still full.
bool PeerConnection::SendI(const Bytes& asdu) {
  if (asdu.empty() || asdu.size() > 249) return false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (options_.k != 0) {
      const uint16_t k = options_.k;
      cv_.wait_for(lock, options_.io_timeout, [this, k] {
        return Distance(peer_ack_, vs_) < k || remote_closed_ || local_closed_;
      });
      if (Distance(peer_ack_, vs_) >= k) return false;
    }
  }
  std::lock_guard<std::mutex> send_lock(send_mu_);
  Bytes f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With ack_in_i, N(R) is V(R) and the automatic acknowledgement count starts again. Otherwise
    // N(R) repeats the last one sent.
    if (options_.ack_in_i) {
      acked_ = vr_;
      unacked_received_ = 0;  // N(R) in the frame acknowledges them
    }
    // Numbers are assigned under send_mu_, so frames reach the wire in N(S) order.
    f = frame::I(vs_, acked_, asdu);
    // V(S) advances before the write and is not rolled back if the write fails.
    vs_ = static_cast<uint16_t>((vs_ + 1) & kSeqMask);
  }
  const bool ok = WriteLocked(f.data(), f.size());
  if (ok) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.i_sent;
  }
  return ok;
}

// If any ASDU is out of range, nothing is sent. N(R) is always V(R) here, whatever ack_in_i says.
bool PeerConnection::SendIs(const std::vector<Bytes>& asdus) {
  for (const Bytes& asdu : asdus)
    if (asdu.empty() || asdu.size() > 249) return false;
  std::lock_guard<std::mutex> send_lock(send_mu_);
  Bytes octets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Bytes& asdu : asdus) {
      const Bytes f = frame::I(vs_, vr_, asdu);
      octets.insert(octets.end(), f.begin(), f.end());
      vs_ = static_cast<uint16_t>((vs_ + 1) & kSeqMask);
    }
    acked_ = vr_;
    unacked_received_ = 0;
  }
  const bool ok = WriteLocked(octets.data(), octets.size());
  if (ok) {
    std::lock_guard<std::mutex> lock(mu_);
    counters_.i_sent += asdus.size();
  }
  return ok;
}

// The numbers are masked to 15 bits. V(S), V(R), acked_ and the acknowledgement count stay as they
// are; only i_sent counts the frame.
bool PeerConnection::SendIWith(const Bytes& asdu, uint16_t ns, uint16_t nr) {
  if (asdu.empty() || asdu.size() > 249) return false;
  const Bytes f = frame::I(ns, nr, asdu);
  const bool ok = Write(f);
  if (ok) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.i_sent;
  }
  return ok;
}

// acked_ and the unacknowledged count are reset before the write, even if the write then fails.
bool PeerConnection::SendS() {
  std::lock_guard<std::mutex> send_lock(send_mu_);
  Bytes f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    f = frame::S(vr_);
    acked_ = vr_;
    unacked_received_ = 0;
  }
  const bool ok = WriteLocked(f.data(), f.size());
  if (ok) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.s_sent;
  }
  return ok;
}

// The octets are neither parsed nor numbered. Even a well-formed frame counts as raw_sent.
bool PeerConnection::SendRaw(const Bytes& octets) {
  const bool ok = Write(octets);
  if (ok) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.raw_sent;
  }
  return ok;
}

bool PeerConnection::SendSplit(const Bytes& octets, const std::vector<size_t>& fragments,
                               Ms pause) {
  // The whole frame holds the send lock, so no automatic answer lands inside
  // it; such answers wait for the last fragment.
  std::lock_guard<std::mutex> send_lock(send_mu_);
  // Example: 10 octets with fragments {3, 0, 4} give writes of 3 and 4 (the 0 is skipped), then
  // the remaining 3. The pause comes before the second and third writes, and each write is its own
  // record.
  size_t pos = 0;
  bool first = true;
  auto fragment = [&](size_t n) {
    if (!first) std::this_thread::sleep_for(pause);
    first = false;
    const bool ok = WriteLocked(octets.data() + pos, n);
    pos += n;
    return ok;
  };
  for (size_t size : fragments) {
    // Sizes past the end shrink to what remains, or to 0, which is skipped.
    const size_t n = std::min(size, octets.size() - pos);
    if (n == 0) continue;
    if (!fragment(n)) return false;
  }
  // Empty octets make no write, yet still count one raw_sent and return true.
  if (pos < octets.size() && !fragment(octets.size() - pos)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  ++counters_.raw_sent;
  return true;
}

uint16_t PeerConnection::SendSequence() const {
  std::lock_guard<std::mutex> lock(mu_);
  return vs_;
}
uint16_t PeerConnection::ReceiveSequence() const {
  std::lock_guard<std::mutex> lock(mu_);
  return vr_;
}
uint16_t PeerConnection::LastAckReceived() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peer_ack_;
}
// Example: peer_ack_ 32766 and vs_ 2 give 4.
uint16_t PeerConnection::UnackedSent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Distance(peer_ack_, vs_);
}
bool PeerConnection::DataTransferStarted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

// Marks everything acknowledged in both directions, so UnackedSent is 0. With vs 32766, two SendI
// calls use N(S) 32766 and 32767, and the next uses 0.
void PeerConnection::SetSequence(uint16_t vs, uint16_t vr) {
  std::lock_guard<std::mutex> lock(mu_);
  vs_ = vs & kSeqMask;
  vr_ = vr & kSeqMask;
  acked_ = vr_;
  peer_ack_ = vs_;
  unacked_received_ = 0;
}

PeerOptions PeerConnection::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}
// Waking waiters makes a SendI blocked on k re-check its window at once. The reader picks up
// `reading` and `read_pause` on its next pass.
void PeerConnection::SetOptions(const PeerOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
  cv_.notify_all();
}
void PeerConnection::SetAutoStartDt(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.auto_startdt = on;
}
void PeerConnection::SetAutoTestFr(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.auto_testfr = on;
}
void PeerConnection::SetAckAfterW(uint16_t w) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.ack_after_w = w;
}

// A local Close also ends the wait, but the result is true only when the other side closed.
bool PeerConnection::WaitClosed(Ms timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [this] { return remote_closed_ || local_closed_; });
  return remote_closed_;
}

// Checks every 1 ms under send_mu_, so no write or close runs in between. SIOCOUTQ counts octets
// still in the send queue, unsent or not yet acknowledged. Once the socket is closed here, the
// result is false.
bool PeerConnection::WaitSentTaken(Ms timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> send_lock(send_mu_);
      if (fd_closed_) return false;
      tcp_info info{};
      socklen_t length = sizeof info;
      if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
      if (info.tcpi_state == TCP_CLOSE) return true;  // reset
      int queued = 0;
      if (ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
      if (queued == 0) return true;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(Ms(1));
  }
}

// One check, with no wait.
bool PeerConnection::ResetSeen() {
  std::lock_guard<std::mutex> send_lock(send_mu_);
  if (fd_closed_) return false;
  tcp_info info{};
  socklen_t length = sizeof info;
  return getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

bool PeerConnection::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !remote_closed_ && !local_closed_;
}

void PeerConnection::Close() { Shut(false); }
void PeerConnection::Reset() { Shut(true); }

// life_mu_ serialises Close, Reset and the destructor. The FIN goes first, then the reader is
// stopped and joined. With SO_LINGER 0, close() sends RST and drops unsent data; Reset sends no
// FIN before it. A second call returns at the fd_closed_ check.
void PeerConnection::Shut(bool reset) {
  std::lock_guard<std::mutex> life(life_mu_);
  {
    std::lock_guard<std::mutex> send_lock(send_mu_);
    if (fd_closed_) return;
    // FIN goes out now, while the reader still drains what arrives.
    if (!reset) shutdown(fd_, SHUT_WR);
  }
  stop_.store(true);
  // The join happens without send_mu_ held. The reader may be sending an automatic answer, which
  // needs that lock. Joining can take a read_pause plus one 10 ms poll.
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard<std::mutex> send_lock(send_mu_);
    if (reset) {
      linger l{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd_);
    fd_closed_ = true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  local_closed_ = true;
  cv_.notify_all();
}

PeerCounters PeerConnection::Counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

// ---------------------------------------------------------------------------
// Iec104Peer

Iec104Peer::Iec104Peer(PeerOptions options)
    : options_(options), recorder_(std::make_shared<FrameRecorder>()),
      none_(new PeerConnection(-1, 0, false, options, recorder_)) {}

// Closing the listener first stops new accepts. The connections are moved out under mu_ and
// destroyed outside it, since each destructor joins its reader.
Iec104Peer::~Iec104Peer() {
  StopListening();
  std::vector<std::unique_ptr<PeerConnection>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    conns.swap(conns_);
  }
  conns.clear();  // each closes and joins its reader
}

PeerOptions Iec104Peer::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

// Only connections made afterwards copy these options; existing ones keep their own.
void Iec104Peer::SetOptions(const PeerOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
}

// A non-loopback address is refused before an existing listener is touched; otherwise this one
// replaces it. SO_REUSEADDR lets a port in TIME_WAIT be bound again. The listener is non-blocking
// for Accept's poll loop, and port_ reads back the port chosen for 0.
bool Iec104Peer::Listen(uint16_t port, const std::string& address) {
  in_addr ip{};
  if (!LoopbackAddress(address, &ip)) return false;
  StopListening();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  SetReceiveWindow(fd, Options().receive_window);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = ip;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  listen_fd_ = fd;
  port_ = SockPort(fd, false);
  return true;
}

uint16_t Iec104Peer::Port() const {
  std::lock_guard<std::mutex> lock(mu_);
  return port_;
}

void Iec104Peer::StopListening() {
  std::lock_guard<std::mutex> lock(mu_);
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

// ECONNABORTED, a connection reset before it was taken, is retried. Polls are at most 50 ms each,
// and a zero time-out tries accept once.
bool Iec104Peer::Accept(Ms timeout) {
  int lfd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lfd = listen_fd_;
  }
  if (lfd < 0) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Add(fd, false);
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return false;
    const int left = RemainingMs(deadline);
    if (left == 0) return false;
    pollfd p{lfd, POLLIN, 0};
    poll(&p, 1, std::min(left, 50));
  }
}

bool Iec104Peer::Dial(uint16_t port, Ms timeout, const std::string& address,
                      const std::string& source, uint16_t source_port) {
  in_addr ip{};
  if (!LoopbackAddress(address, &ip) || port == 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = ip;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(source_port);
  const bool bound = !source.empty() || source_port != 0;
  if (!LoopbackAddress(source.empty() ? "127.0.0.1" : source, &from.sin_addr)) return false;
  const auto deadline = Clock::now() + timeout;
  // A failed connect leaves its socket unusable, so each attempt opens a new one. The do-while
  // makes at least one attempt even with a zero time-out.
  do {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    // Address reuse is set only for a fixed source port, so that port can be bound again after a
    // Reset.
    if (source_port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SetReceiveWindow(fd, Options().receive_window);
    if (bound && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return false;
    }
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // For a non-blocking connect, writability marks the end of the attempt and SO_ERROR gives its
    // outcome. If the poll times out, r stays non-zero and the loop retries.
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, std::max(1, RemainingMs(deadline))) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err == 0 ? 0 : -1;
      }
    }
    if (r == 0) {
      Add(fd, true);
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(Ms(std::min(10, RemainingMs(deadline))));
  } while (RemainingMs(deadline) > 0);
  return false;
}

// The index is the connection's position in conns_, and the new connection becomes current. It
// copies options_ as they are now, and its reader starts while mu_ is held.
PeerConnection& Iec104Peer::Add(int fd, bool dialed) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_.emplace_back(new PeerConnection(fd, conns_.size(), dialed, options_, recorder_));
  current_ = conns_.size() - 1;
  return *conns_.back();
}

// The reference stays usable after the lock is released. conns_ holds unique_ptrs and removes
// nothing before the destructor, so a reallocation does not move the connections.
PeerConnection& Iec104Peer::Conn() {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.empty() ? *none_ : *conns_[current_];
}

PeerConnection* Iec104Peer::Connection(size_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  return index < conns_.size() ? conns_[index].get() : nullptr;
}

size_t Iec104Peer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

// An index out of range is ignored.
void Iec104Peer::Select(size_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index < conns_.size()) current_ = index;
}

// Each connection's mu_ is taken while the peer's mu_ is held. The connection used before any
// exists is not included.
PeerCounters Iec104Peer::Counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  PeerCounters sum;
  for (const auto& c : conns_) {
    const PeerCounters n = c->Counters();
    sum.i_received += n.i_received;
    sum.s_received += n.s_received;
    sum.u_received += n.u_received;
    sum.invalid_received += n.invalid_received;
    sum.i_sent += n.i_sent;
    sum.s_sent += n.s_sent;
    sum.u_sent += n.u_sent;
    sum.raw_sent += n.raw_sent;
    sum.sequence_errors += n.sequence_errors;
    sum.ack_errors += n.ack_errors;
  }
  return sum;
}

std::vector<FrameRecord> Iec104Peer::Records() const { return recorder_->Snapshot(); }
void Iec104Peer::ClearRecords() { recorder_->Clear(); }

}  // namespace ktest
