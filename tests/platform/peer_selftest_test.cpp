// The scripted peer against a plain POSIX socket playing the engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "support/asdu_builder.h"
#include "support/capture.h"
#include "support/iec104_peer.h"

using namespace std::chrono_literals;
using ktest::Apdu;
using ktest::ApduKind;
using ktest::Bytes;
using ktest::Hex;
using ktest::Iec104Peer;
using ktest::Ms;
namespace frame = ktest::frame;
namespace tid = ktest::tid;
namespace cot = ktest::cot;

namespace {

// The engine's side, kept as plain as possible.
class RawSocket {
 public:
  // Takes ownership of the descriptor. TCP_NODELAY sends each small write at once, which the
  // fragment tests rely on to make pauses show as separate segments.
  explicit RawSocket(int fd = -1) : fd_(fd) {
    if (fd_ >= 0) {
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // The source is left at -1 so only one object ever closes the descriptor.
  RawSocket(RawSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // A moved-to object closes its own descriptor first; the self-check keeps it from closing the
  // one it is about to keep.
  RawSocket& operator=(RawSocket&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }

  // Connects to the loopback on the given port; on failure the descriptor is closed and the result
  // reports ok() false.
  static RawSocket Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
    return RawSocket(fd);
  }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const Bytes& b) {
    // True only when the whole buffer went out in one call; MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of SIGPIPE.
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }

  // Exactly n octets; fewer when the time-out passes or the stream ends.
  // `end` tells how it ended: 0 complete, 1 time-out, 2 closed, 3 reset.
  Bytes Recv(size_t n, Ms timeout, int* end = nullptr) {
    Bytes out;
    // One deadline covers the whole read, so each poll waits only for what remains of the
    // time-out.
    const auto deadline = ktest::Clock::now() + timeout;
    int how = 0;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<Ms>(deadline - ktest::Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        how = 1;
        break;
      }
      uint8_t buf[512];
      // Reads at most what is still missing, so octets of a following frame stay in the socket for
      // the next call.
      ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) {
        // A zero read is an orderly close (2); ECONNRESET is a reset (3); any other error is also
        // reported as 2.
        how = r == 0 ? 2 : (errno == ECONNRESET ? 3 : 2);
        break;
      }
      out.insert(out.end(), buf, buf + r);
    }
    if (end) *end = how;
    return out;
  }

  // One APDU by its length octet; empty on time-out.
  Bytes RecvFrame(Ms timeout = 2s) {
    // Reads start and length octets, then as many more as the length says; each read gets the full
    // time-out, and a short body still returns what arrived.
    Bytes head = Recv(2, timeout);
    if (head.size() < 2) return {};
    Bytes rest = Recv(head[1], timeout);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }

 private:
  int fd_;
};

class RawListener {
 public:
  RawListener() {
    // Binding port 0 lets the kernel pick a free loopback port, read back with getsockname; the
    // calls' results are not checked.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawListener() { close(fd_); }
  uint16_t port() const { return port_; }
  RawSocket Accept(Ms timeout) {
    pollfd p{fd_, POLLIN, 0};
    // On time-out the result is an empty socket with ok() false.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return RawSocket();
    return RawSocket(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

Bytes Spont(uint32_t ioa, bool on) {
  // A one-object spontaneous single-point ASDU for common address 1, used as filler payload
  // throughout.
  return ktest::AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(ioa).Siq(on).Build();
}

// A peer listening, with one engine-side socket connected and accepted.
struct Linked {
  // Failures are EXPECTs so they are reported and the test goes on; the order is listen, connect,
  // then accept within 2 s.
  explicit Linked(ktest::PeerOptions o = {}) : peer(o) {
    EXPECT_TRUE(peer.Listen());
    engine = RawSocket::Connect(peer.Port());
    EXPECT_TRUE(engine.ok());
    EXPECT_TRUE(peer.Accept(2s));
  }
  Iec104Peer peer;
  RawSocket engine;
};

Apdu ParseOrDie(const Bytes& b) {
  Apdu a = ktest::ParseApdu(b);
  // Records a failure with the hex and parse error but returns the Apdu either way.
  EXPECT_NE(a.kind, ApduKind::Invalid) << ktest::ToHex(b) << ": " << a.error;
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames and ASDUs without a socket

TEST(PeerFrames, ParsesGoldenFrames) {
  // Each valid row gives the decoded send and receive numbers. For example, the octets FE FF hold
  // 0xFFFE, which shifted right by one is N(S) 32767, and 02 00 gives N(R) 1.
  struct Case {
    const char* hex;
    ApduKind kind;
    uint16_t ns, nr;
    uint8_t ufunc;
  } cases[] = {
      {"68 04 07 00 00 00", ApduKind::U, 0, 0, ktest::STARTDT_ACT},
      {"68 04 0B 00 00 00", ApduKind::U, 0, 0, ktest::STARTDT_CON},
      {"68 04 83 00 00 00", ApduKind::U, 0, 0, ktest::TESTFR_CON},
      {"68 04 01 00 02 00", ApduKind::S, 0, 1, 0},
      {"68 04 01 00 FE FF", ApduKind::S, 0, 32767, 0},
      {"68 0D FE FF 10 00 2D 01 06 01 00 64 00 00 81", ApduKind::I, 32767, 8, 0},
      // Spoilt ones.
      {"68 04 0F 00 00 00", ApduKind::Invalid, 0, 0, 0},  // two functions
      {"68 04 03 00 00 00", ApduKind::Invalid, 0, 0, 0},  // no function
      {"68 04 07 00 01 00", ApduKind::Invalid, 0, 0, 0},  // stray octet
      {"68 04 01 01 00 00", ApduKind::Invalid, 0, 0, 0},  // S with bits in octet 2
      {"68 05 01 00 00 00 00", ApduKind::Invalid, 0, 0, 0},  // S too long
      {"68 04 00 00 00 00", ApduKind::Invalid, 0, 0, 0},  // I without ASDU
      {"68 05 00 00 01 00 2D", ApduKind::Invalid, 0, 0, 0},  // I with N(R) bit 0
      {"68 03 07 00 00", ApduKind::Invalid, 0, 0, 0},  // length below 4
      {"68 06 07 00 00 00", ApduKind::Invalid, 0, 0, 0},  // length disagrees
      {"69 04 07 00 00 00", ApduKind::Invalid, 0, 0, 0},  // no start octet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Apdu a = ktest::ParseApdu(Hex(c.hex));
    EXPECT_EQ(a.kind, c.kind) << a.error;
    // Invalid frames are only required to carry a non-empty error text.
    if (c.kind == ApduKind::Invalid) {
      EXPECT_FALSE(a.error.empty());
      continue;
    }
    EXPECT_EQ(a.ns, c.ns);
    EXPECT_EQ(a.nr, c.nr);
    EXPECT_EQ(a.ufunc, c.ufunc);
    // raw keeps the whole frame, start and length octets included.
    EXPECT_EQ(a.raw, Hex(c.hex));
  }
}

TEST(PeerFrames, BuildersRoundTripSequenceNumbers) {
  // The values straddle octet boundaries (127/128, 255/256) and reach the top value 32767; N(R) is
  // 32767 - n so both fields get distinct numbers.
  for (uint16_t n : {0, 1, 127, 128, 255, 256, 16384, 32766, 32767}) {
    SCOPED_TRACE(n);
    Apdu i = ParseOrDie(frame::I(n, static_cast<uint16_t>(32767 - n), Spont(1, true)));
    EXPECT_EQ(i.ns, n);
    EXPECT_EQ(i.nr, 32767 - n);
    EXPECT_EQ(i.asdu, Spont(1, true));
    EXPECT_EQ(ParseOrDie(frame::S(n)).nr, n);
  }
  // 32767 shifted left by one is 65534, 0xFFFE, sent low octet first as FE FF.
  EXPECT_EQ(frame::I(32767, 0, {0x01})[2], 0xFE);
  EXPECT_EQ(frame::I(32767, 0, {0x01})[3], 0xFF);
  EXPECT_EQ(frame::U(ktest::TESTFR_ACT), Hex("68 04 43 00 00 00"));
}

// The builder takes type, cause and common address, then optionally cause size and originator.
// With cause size 2 the originator octet 03 follows the cause 06, adding one octet; IOA 100 is
// three octets, 64 00 00.
TEST(PeerAsdu, BuildsGoldenAsdus) {
  using ktest::AsduBuilder;
  ktest::Cp56 end_of_2099{59999, 59, 23, 31, 0, 12, 99};
  struct Case {
    const char* name;
    Bytes built;
    const char* hex;
  } cases[] = {
      {"select single command, cause size 1",
       AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1, 1).Ioa(100).U8(0x81).Build(),
       "2D 01 06 01 00 64 00 00 81"},
      {"same with cause size 2, originator 3",
       AsduBuilder(tid::C_SC_NA_1, cot::ACT, 1, 2, 3).Ioa(100).U8(0x81).Build(),
       "2D 01 06 03 01 00 64 00 00 81"},
      {"general interrogation, global address",
       AsduBuilder(tid::C_IC_NA_1, cot::ACT, 0xFFFF, 1).Ioa(0).U8(20).Build(),
       "64 01 06 FF FF 00 00 00 14"},
      {"negative test-bit confirmation",
       AsduBuilder(tid::C_SC_NA_1, cot::ACTCON, 7).Negative().Test().Ioa(0x030201).U8(1).Build(),
       "2D 01 C7 00 07 00 01 02 03 01"},
      {"two single points, quality",
       AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Ioa(1).Siq(true).Ioa(2).Siq(false, ktest::q::IV)
           .Build(),
       "01 02 03 00 01 00 01 00 00 01 02 00 00 80"},
      {"double points in sequence",
       AsduBuilder(tid::M_DP_NA_1, cot::INROGEN, 2).Sequence().Ioa(10).Diq(1).Diq(2).Diq(3, ktest::q::NT)
           .Build(),
       "03 83 14 00 02 00 0A 00 00 01 02 43"},
      {"normalised and scaled",
       AsduBuilder(tid::M_ME_NA_1, cot::PER_CYC, 1).Ioa(5).Nva(-32768).Ioa(6).Nva(16384, ktest::q::OV)
           .Build(),
       "09 02 01 00 01 00 05 00 00 00 80 00 06 00 00 00 40 01"},
      {"scaled", AsduBuilder(tid::M_ME_NB_1, cot::SPONT, 1).Ioa(7).Sva(-2).Build(),
       "0B 01 03 00 01 00 07 00 00 FE FF 00"},
      {"float with time tag",
       AsduBuilder(tid::M_ME_TF_1, cot::SPONT, 1).Ioa(4001).R32(1.5f).Time56(end_of_2099).Build(),
       "24 01 03 00 01 00 A1 0F 00 00 00 C0 3F 00 5F EA 3B 17 1F 0C 63"},
      {"counter", AsduBuilder(tid::M_IT_NA_1, cot::REQCOGEN, 1).Ioa(1).Bcr(-1, 0x21).Build(),
       "0F 01 25 00 01 00 01 00 00 FF FF FF FF 21"},
      {"forced count", AsduBuilder(tid::M_SP_NA_1, cot::SPONT, 1).Count(0).Build(),
       "01 00 03 00 01 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing hex strings makes a failure show readable octets.
    EXPECT_EQ(ktest::ToHex(c.built), ktest::ToHex(Hex(c.hex)));
  }
}

// Six octets are one short of a time tag, so decoding gives nothing.
TEST(PeerAsdu, Cp56RoundTripsAndMasksFields) {
  ktest::Cp56 t{12345, 7, 13, 28, 5, 2, 24, true, true};
  Bytes b = ktest::EncodeCp56(t);
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(ktest::DecodeCp56(b.data(), b.size()), t);
  EXPECT_FALSE(ktest::DecodeCp56(b.data(), 6).has_value());
  // Out-of-range fields are what the wire carried, masked to their widths.
  Bytes wire = Hex("FF FF FF FF FF FF FF");
  auto w = ktest::DecodeCp56(wire.data(), wire.size());
  ASSERT_TRUE(w);
  // All-ones octets show the field widths: minute 63 is 6 bits, hour 31 is 5 bits, weekday 7 is 3
  // bits, month 15 is 4 bits and year 127 is 7 bits.
  EXPECT_EQ(w->minute, 63);
  EXPECT_EQ(w->hour, 31);
  EXPECT_EQ(w->weekday, 7);
  EXPECT_EQ(w->month, 15);
  EXPECT_EQ(w->year, 127);
}

TEST(PeerAsdu, MirrorAndParse) {
  const Bytes cmd =
      ktest::AsduBuilder(tid::C_SE_NC_1, cot::ACT, 9, 2, 4).Test().Ioa(300).F32(2.0f).U8(0).Build();
  // Each mirror keeps the type, test flag, originator, common address, IOA, elements and length of
  // the command, and changes only the cause and negative flag.
  struct Case {
    Bytes mirrored;
    uint8_t cause;
    bool negative;
  } cases[] = {
      {ktest::ActCon(cmd), cot::ACTCON, false},
      {ktest::ActCon(cmd, true), cot::ACTCON, true},
      {ktest::ActTerm(cmd), cot::ACTTERM, false},
      {ktest::DeactCon(cmd), cot::DEACTCON, false},
      {ktest::Mirror(cmd, cot::UNKNOWN_IOA, true), cot::UNKNOWN_IOA, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.cause));
    auto p = ktest::ParseAsdu(c.mirrored);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, tid::C_SE_NC_1);
    EXPECT_EQ(p->cause, c.cause);
    EXPECT_EQ(p->negative, c.negative);
    EXPECT_TRUE(p->test);  // kept from the command
    EXPECT_EQ(p->originator, 4);
    EXPECT_EQ(p->ca, 9);
    EXPECT_EQ(p->ioa, 300u);
    EXPECT_EQ(p->elements, Hex("00 00 00 40 00"));
    EXPECT_EQ(c.mirrored.size(), cmd.size());
  }
  // One-octet cause, and ASDUs too short for their identifier.
  auto one = ktest::ParseAsdu(Hex("2D 01 06 01 00 64 00 00 81"), 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ca, 1);
  EXPECT_EQ(one->ioa, 100u);
  // Each of these stops inside the common address for its cause size. The third is a complete
  // header with no object, which parses with an empty IOA.
  EXPECT_FALSE(ktest::ParseAsdu(Hex("2D 01 06 01 00"), 2));
  EXPECT_FALSE(ktest::ParseAsdu(Hex("2D 01 06 01"), 1));
  auto no_object = ktest::ParseAsdu(Hex("2D 01 06 00 01 00"), 2);
  ASSERT_TRUE(no_object);
  EXPECT_FALSE(no_object->ioa);
  // An ASDU too short to hold a cause comes back unchanged.
  EXPECT_EQ(ktest::Mirror(Hex("2D 01"), 7), Hex("2D 01"));
}

TEST(PeerAsdu, HexParsing) {
  struct Case {
    const char* text;
    Bytes expected;
  } cases[] = {
      {"68 04 07 00 00 00", {0x68, 0x04, 0x07, 0, 0, 0}},
      {"680407", {0x68, 0x04, 0x07}},
      {"ab:CD-ef", {0xAB, 0xCD, 0xEF}},
      {"", {}},
      {"6 8", {}},   // lone digit
      {"680", {}},   // odd count
      {"68 zz", {}}, // not hex
  };
  // Spaces, colons and dashes separate octets; any malformed text yields an empty result, never a
  // partial one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hex(c.text), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Over the loopback

TEST(PeerLink, AnswersUFramesAutomaticallyUnlessSwitchedOff) {
  Linked l;
  struct Case {
    uint8_t act, con;
  } cases[] = {{ktest::STARTDT_ACT, ktest::STARTDT_CON},
               {ktest::TESTFR_ACT, ktest::TESTFR_CON},
               {ktest::STOPDT_ACT, ktest::STOPDT_CON}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ktest::UFuncName(c.act));
    // With the defaults the peer confirms each act by itself; ExpectU also checks that the peer
    // logged receiving it.
    ASSERT_TRUE(l.engine.Send(frame::U(c.act)));
    EXPECT_TRUE(l.peer.ExpectU(c.act, 2s));
    EXPECT_EQ(l.engine.RecvFrame(), frame::U(c.con));
  }
  // STOPDT was the last act confirmed, so data transfer ends switched off.
  EXPECT_FALSE(l.peer.Conn().DataTransferStarted());  // STOPDT con went last

  l.peer.Conn().SetAutoStartDt(false);
  l.peer.Conn().SetAutoTestFr(false);
  ASSERT_TRUE(l.engine.Send(frame::U(ktest::STARTDT_ACT)));
  ASSERT_TRUE(l.engine.Send(frame::U(ktest::TESTFR_ACT)));
  EXPECT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 2s));
  EXPECT_TRUE(l.peer.ExpectU(ktest::TESTFR_ACT, 2s));
  // With automatic answers off, nothing reaches the engine within 200 ms.
  EXPECT_TRUE(l.engine.Recv(1, 200ms).empty());  // nothing answered
  ASSERT_TRUE(l.peer.SendU(ktest::STARTDT_CON));
  EXPECT_EQ(l.engine.RecvFrame(), frame::U(ktest::STARTDT_CON));
  // The state follows what the peer sends: its own STARTDT con switches data transfer on. The 5 U
  // frames received are the three acts above plus two.
  EXPECT_TRUE(l.peer.Conn().DataTransferStarted());
  EXPECT_EQ(l.peer.Counters().u_received, 5u);
}

TEST(PeerLink, NumbersIFramesAndAcknowledgesAfterW) {
  ktest::PeerOptions o;
  o.ack_after_w = 3;
  Linked l(o);
  auto& c = l.peer.Conn();
  // The engine sends I frames 0..2; the third draws an S frame with N(R) 3.
  for (uint16_t i = 0; i < 3; ++i) ASSERT_TRUE(l.engine.Send(frame::I(i, 0, Spont(i, true))));
  for (uint16_t i = 0; i < 3; ++i) {
    auto a = l.peer.ExpectI(2s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ns, i);
    EXPECT_EQ(a->asdu, Spont(i, true));
  }
  Apdu s = ParseOrDie(l.engine.RecvFrame());
  EXPECT_TRUE(s.IsS());
  EXPECT_EQ(s.nr, 3);
  EXPECT_EQ(c.ReceiveSequence(), 3);

  // The peer's I frames carry V(S) 0, 1 and V(R) 3; one from the engine
  // in between moves N(R) on.
  ASSERT_TRUE(l.peer.SendI(Spont(100, true)));
  // The engine's frame with N(R) 1 acknowledges the peer's frame 0, so one of the two sent stays
  // unacknowledged; it also moves V(R) to 4 before the peer's second frame.
  ASSERT_TRUE(l.engine.Send(frame::I(3, 1, Spont(3, false))));
  ASSERT_TRUE(l.peer.ExpectI(2s));
  ASSERT_TRUE(l.peer.SendI(Spont(101, true)));
  Apdu i0 = ParseOrDie(l.engine.RecvFrame());
  Apdu i1 = ParseOrDie(l.engine.RecvFrame());
  EXPECT_EQ(i0.ns, 0);
  EXPECT_EQ(i0.nr, 3);
  EXPECT_EQ(i1.ns, 1);
  EXPECT_EQ(i1.nr, 4);
  EXPECT_EQ(c.SendSequence(), 2);
  EXPECT_EQ(c.LastAckReceived(), 1);
  EXPECT_EQ(c.UnackedSent(), 1);

  // SendS and SendIWith; wrong numbers from the engine are counted.
  ASSERT_TRUE(l.peer.SendS());
  EXPECT_EQ(ParseOrDie(l.engine.RecvFrame()).nr, 4);
  // Forced numbers go out as given without moving V(S), which stays 2.
  ASSERT_TRUE(l.peer.SendIWith(Spont(1, true), 77, 5));
  Apdu forced = ParseOrDie(l.engine.RecvFrame());
  EXPECT_EQ(forced.ns, 77);
  EXPECT_EQ(forced.nr, 5);
  EXPECT_EQ(c.SendSequence(), 2);
  // N(S) 9 where 4 is expected counts one sequence error; S(40) acknowledging frames never sent
  // counts one acknowledgement error.
  ASSERT_TRUE(l.engine.Send(frame::I(9, 2, Spont(9, true))));  // expected N(S) 4
  ASSERT_TRUE(l.engine.Send(frame::S(40)));                    // acknowledges unsent frames
  ASSERT_TRUE(l.peer.ExpectS(2s));
  auto n = c.Counters();
  EXPECT_EQ(n.sequence_errors, 1u);
  EXPECT_EQ(n.ack_errors, 1u);
  EXPECT_EQ(n.i_received, 5u);
  EXPECT_EQ(n.i_sent, 3u);
  EXPECT_EQ(n.s_sent, 2u);
}

TEST(PeerLink, SequenceNumbersWrapAt32767) {
  ktest::PeerOptions o;
  o.ack_after_w = 0;
  Linked l(o);
  auto& c = l.peer.Conn();
  // Both sequences start two below the wrap, so each runs 32766, 32767, 0 and ends at 1.
  c.SetSequence(32766, 32766);
  for (uint16_t ns : {32766, 32767, 0}) ASSERT_TRUE(l.engine.Send(frame::I(ns, 32766, Spont(ns, true))));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(l.peer.ExpectI(2s));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(l.peer.SendI(Spont(i, false)));
  for (uint16_t ns : {32766, 32767, 0}) {
    Apdu a = ParseOrDie(l.engine.RecvFrame());
    EXPECT_EQ(a.ns, ns);
    EXPECT_EQ(a.nr, 1);
  }
  EXPECT_EQ(c.SendSequence(), 1);
  EXPECT_EQ(c.ReceiveSequence(), 1);
  // An acknowledgement across the wrap is in the window.
  ASSERT_TRUE(l.engine.Send(frame::S(1)));
  ASSERT_TRUE(l.peer.ExpectS(2s));
  EXPECT_EQ(c.UnackedSent(), 0);
  EXPECT_EQ(c.Counters().sequence_errors, 0u);
  EXPECT_EQ(c.Counters().ack_errors, 0u);
}

TEST(PeerLink, ReassemblesSplitFramesAndFlagsBadOctets) {
  Linked l;
  const Bytes good = frame::I(0, 0, Spont(1, true));
  struct Case {
    const char* name;
    std::vector<Bytes> fragments;  // sent by the engine, with pauses
    std::vector<ApduKind> kinds;
  } cases[] = {
      {"one octet at a time",
       [&] {
         std::vector<Bytes> v;
         for (uint8_t b : good) v.push_back({b});
         return v;
       }(),
       {ApduKind::I}},
      {"two frames in one write, then the head of a third",
       {[&] {
          Bytes b = frame::U(ktest::TESTFR_CON);
          b.insert(b.end(), {0x68, 0x04, 0x01, 0x00});
          return b;
        }(),
        {0x02, 0x00}},
       {ApduKind::U, ApduKind::S}},
      {"junk, a bad length, then a good frame",
       {Hex("00 FF 13"), Hex("68 02"), frame::U(ktest::TESTFR_CON)},
       {ApduKind::Invalid, ApduKind::Invalid, ApduKind::U}},
      {"length above 253", {Hex("68 FE"), frame::U(ktest::TESTFR_CON)},
       {ApduKind::Invalid, ApduKind::U}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : c.fragments) {
      ASSERT_TRUE(l.engine.Send(p));
      std::this_thread::sleep_for(5ms);
    }
    for (ApduKind k : c.kinds) {
      auto a = l.peer.ReadApdu(2s);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->kind, k) << a->Describe();
    }
    EXPECT_EQ(l.peer.Conn().Pending(), 0u);
  }
  // The three invalid items are the junk, the length 2 and the length 254.
  EXPECT_EQ(l.peer.Counters().invalid_received, 3u);

  // And the other way: the peer splits, the engine gets the octets whole.
  const Bytes out = frame::I(0, 2, Spont(7, false));
  // Splits after 1, 1 and 3 octets with 20 ms pauses; the remainder goes as a fourth write, each
  // one recorded separately.
  ASSERT_TRUE(l.peer.SendSplit(out, {1, 1, 3}, 20ms));
  EXPECT_EQ(l.engine.RecvFrame(), out);
  size_t sent_fragments = 0;
  for (const auto& r : l.peer.Records())
    if (r.dir == ktest::Direction::Sent) ++sent_fragments;
  EXPECT_EQ(sent_fragments, 4u);  // 1, 1, 3 and the rest
}

TEST(PeerLink, KWindowHoldsSendsUntilAcknowledged) {
  ktest::PeerOptions o;
  // With k = 2 a third unacknowledged frame waits for credit for up to io_timeout (300 ms), then
  // fails; 250 ms allows for timer slack.
  o.k = 2;
  o.io_timeout = 300ms;
  Linked l(o);
  ASSERT_TRUE(l.peer.SendI(Spont(1, true)));
  ASSERT_TRUE(l.peer.SendI(Spont(2, true)));
  auto t0 = ktest::Clock::now();
  EXPECT_FALSE(l.peer.SendI(Spont(3, true)));  // no credit, nothing acknowledged
  auto waited = ktest::Clock::now() - t0;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);

  std::thread acker([&] {
    std::this_thread::sleep_for(50ms);
    // S(1) acknowledges frame 0, leaving one outstanding, below k.
    l.engine.Send(frame::S(1));
  });
  EXPECT_TRUE(l.peer.SendI(Spont(3, true)));  // one acknowledged: credit again
  acker.join();
  // The failed send was never numbered, so the retried frame goes out as N(S) 2.
  for (uint16_t ns : {0, 1, 2}) EXPECT_EQ(ParseOrDie(l.engine.RecvFrame()).ns, ns);
}

TEST(PeerLink, AcknowledgesAfterADelay) {
  ktest::PeerOptions o;
  o.ack_after_w = 0;
  // With count-based acknowledgement off, the S frame comes only after 150 ms; the lower bound of
  // 140 ms allows for clock slack.
  o.ack_after_ms = 150;
  Linked l(o);
  auto t0 = ktest::Clock::now();
  ASSERT_TRUE(l.engine.Send(frame::I(0, 0, Spont(1, true))));
  Apdu s = ParseOrDie(l.engine.RecvFrame(3s));
  auto waited = ktest::Clock::now() - t0;
  EXPECT_TRUE(s.IsS());
  EXPECT_EQ(s.nr, 1);
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 5s);
  // One S frame per received frame, not a repeating one.
  EXPECT_TRUE(l.engine.Recv(1, 300ms).empty());  // only once
}

TEST(PeerLink, CloseResetAndRemoteClose) {
  struct Case {
    const char* name;
    std::function<void(Linked&)> act;
    // The engine's read ends with 2 for an orderly close and 3 for a reset, as RawSocket::Recv
    // reports.
    int expected_end;  // of the engine's read: 2 closed, 3 reset
  } cases[] = {
      {"close sends FIN", [](Linked& l) { l.peer.Close(); }, 2},
      {"reset sends RST", [](Linked& l) { l.peer.Reset(); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Linked l;
    ASSERT_TRUE(l.engine.Send(frame::U(ktest::TESTFR_ACT)));
    ASSERT_TRUE(l.peer.ExpectU(ktest::TESTFR_ACT, 2s));
    ASSERT_EQ(l.engine.RecvFrame(), frame::U(ktest::TESTFR_CON));
    c.act(l);
    int end = 0;
    EXPECT_TRUE(l.engine.Recv(1, 2s, &end).empty());
    EXPECT_EQ(end, c.expected_end);
    EXPECT_FALSE(l.peer.Conn().IsOpen());
    EXPECT_FALSE(l.peer.SendU(ktest::TESTFR_ACT));  // closed: refused, no crash
    l.peer.Close();                                 // twice is harmless
  }

  // The engine closes: the peer sees it and stops waiting at once.
  Linked l;
  ASSERT_TRUE(l.engine.Send(Hex("68 04 07")));  // and leaves a frame unfinished
  // Assigning an empty socket closes the engine's descriptor through the move assignment.
  l.engine = RawSocket();
  EXPECT_TRUE(l.peer.WaitClosed(2s));
  // Octets left by a closed stream come back as one invalid item holding exactly those octets.
  auto partial = l.peer.ReadApdu(2s);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->kind, ApduKind::Invalid);
  EXPECT_EQ(partial->raw, Hex("68 04 07"));
  auto t0 = ktest::Clock::now();
  // Once closed and drained, the read returns at once instead of waiting the full 5 s.
  EXPECT_FALSE(l.peer.ReadApdu(5s));
  EXPECT_LT(ktest::Clock::now() - t0, 1s);
}

TEST(PeerLink, StandInBeforeAnyConnectionFailsCleanly) {
  // With no connection, every send and read fails and the connection lookup gives null; Reset must
  // be harmless.
  Iec104Peer peer;
  EXPECT_FALSE(peer.SendU(ktest::STARTDT_ACT));
  EXPECT_FALSE(peer.SendI(Spont(1, true)));
  EXPECT_FALSE(peer.ReadApdu(10ms));
  EXPECT_FALSE(peer.Accept(10ms));  // not listening
  EXPECT_EQ(peer.Connection(0), nullptr);
  peer.Reset();
  // Listening is for the loopback only.
  EXPECT_FALSE(peer.Listen(0, "10.0.0.1"));
  EXPECT_FALSE(peer.Listen(0, "not an address"));
  EXPECT_FALSE(peer.Dial(2404, 10ms, "192.168.1.1"));
}

TEST(PeerLink, SeveralConnectionsKeepTheirOwnState) {
  Iec104Peer peer;
  ASSERT_TRUE(peer.Listen());
  RawSocket a = RawSocket::Connect(peer.Port());
  RawSocket b = RawSocket::Connect(peer.Port());
  ASSERT_TRUE(peer.Accept(2s));
  ASSERT_TRUE(peer.Accept(2s));
  ASSERT_EQ(peer.ConnectionCount(), 2u);
  // Conn() is the connection accepted last, index 1.
  EXPECT_EQ(&peer.Conn(), peer.Connection(1));
  // The accept order is the kernel's; find which socket is which.
  uint16_t a_port = 0;
  {
    sockaddr_in s{};
    socklen_t len = sizeof s;
    getsockname(a.fd(), reinterpret_cast<sockaddr*>(&s), &len);
    a_port = ntohs(s.sin_port);
  }
  // The accept order can vary, so the connection whose remote port equals a's local port is taken
  // as a's.
  auto* ca = peer.Connection(0)->RemotePort() == a_port ? peer.Connection(0) : peer.Connection(1);
  auto* cb = ca == peer.Connection(0) ? peer.Connection(1) : peer.Connection(0);
  ASSERT_TRUE(ca->SendI(Spont(1, true)));
  ASSERT_TRUE(ca->SendI(Spont(2, true)));
  ASSERT_TRUE(cb->SendI(Spont(3, true)));
  // Each connection numbers its own frames from 0.
  EXPECT_EQ(ParseOrDie(a.RecvFrame()).ns, 0);
  EXPECT_EQ(ParseOrDie(a.RecvFrame()).ns, 1);
  Apdu bi = ParseOrDie(b.RecvFrame());
  EXPECT_EQ(bi.ns, 0);
  EXPECT_EQ(bi.asdu, Spont(3, true));
  ASSERT_TRUE(b.Send(frame::U(ktest::TESTFR_ACT)));
  auto got = cb->ReadApdu(2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->connection, cb->Index());
  // A frame from b is read only through cb; ca's read times out.
  EXPECT_FALSE(ca->ReadApdu(50ms));
  peer.Select(ca->Index());
  EXPECT_EQ(&peer.Conn(), ca);
}

TEST(PeerLink, DialsOutToAListeningEngine) {
  RawListener engine_listener;
  Iec104Peer peer;
  ASSERT_TRUE(peer.Dial(engine_listener.port(), 2s));
  RawSocket engine = engine_listener.Accept(2s);
  ASSERT_TRUE(engine.ok());
  ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
  EXPECT_EQ(engine.RecvFrame(), frame::U(ktest::STARTDT_ACT));
  ASSERT_TRUE(engine.Send(frame::U(ktest::STARTDT_CON)));
  EXPECT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 2s));
  EXPECT_TRUE(peer.Conn().DataTransferStarted());
  // Records of a dialled connection are flagged as dialled.
  EXPECT_TRUE(peer.Records().front().dialed);

  // Nobody listening: retries until the time-out, then gives up. The port
  // stays bound (without listening) so no other test can take it meanwhile.
  int placeholder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(placeholder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(placeholder, reinterpret_cast<sockaddr*>(&a), &len);
  auto t0 = ktest::Clock::now();
  EXPECT_FALSE(peer.Dial(ntohs(a.sin_port), 200ms));
  close(placeholder);
  auto waited = ktest::Clock::now() - t0;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 5s);
}

// ---------------------------------------------------------------------------
// The record and tshark

namespace {

// A short session with a bit of everything, cause size 2 throughout.
void Session(Linked& l) {
  // The session is STARTDT, an interrogation from the engine, its confirmation, measured values,
  // and the termination split into 3, 4 and remaining octets, then the engine's S(3) acknowledging
  // all three.
  ASSERT_TRUE(l.engine.Send(frame::U(ktest::STARTDT_ACT)));
  ASSERT_TRUE(l.peer.ExpectU(ktest::STARTDT_ACT, 2s));
  ASSERT_EQ(l.engine.RecvFrame(), frame::U(ktest::STARTDT_CON));
  const Bytes gi = ktest::AsduBuilder(tid::C_IC_NA_1, cot::ACT, 1).Ioa(0).U8(20).Build();
  ASSERT_TRUE(l.engine.Send(frame::I(0, 0, gi)));
  auto cmd = l.peer.ExpectI(2s);
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(l.peer.SendI(ktest::ActCon(cmd->asdu)));
  ASSERT_TRUE(l.peer.SendI(ktest::AsduBuilder(tid::M_ME_NC_1, cot::INROGEN, 1)
                               .Ioa(4001).R32(12.5f).Ioa(4002).R32(-1.0f, ktest::q::IV)
                               .Build()));
  ASSERT_TRUE(l.peer.SendSplit(frame::I(2, 1, ktest::ActTerm(cmd->asdu)), {3, 4}, 10ms));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(l.engine.RecvFrame().empty());
  ASSERT_TRUE(l.engine.Send(frame::S(3)));
  ASSERT_TRUE(l.peer.ExpectS(2s));
}

}  // namespace

TEST(PeerCapture, RecordsEveryFrameWithDirectionAndTime) {
  Linked l;
  Session(l);
  auto rec = l.peer.Records();
  ASSERT_GE(rec.size(), 7u);
  std::vector<std::pair<ktest::Direction, Bytes>> head;
  for (size_t i = 0; i < 3; ++i) head.emplace_back(rec[i].dir, rec[i].bytes);
  // The first three records are the engine's STARTDT act, the peer's confirmation and the engine's
  // interrogation, in order.
  EXPECT_EQ(head[0].first, ktest::Direction::Received);
  EXPECT_EQ(head[0].second, frame::U(ktest::STARTDT_ACT));
  EXPECT_EQ(head[1].first, ktest::Direction::Sent);
  EXPECT_EQ(head[1].second, frame::U(ktest::STARTDT_CON));
  EXPECT_EQ(head[2].first, ktest::Direction::Received);
  for (size_t i = 1; i < rec.size(); ++i) {
    EXPECT_EQ(rec[i].local_port, l.peer.Port());
    // Every record carries the listening port, and timestamps may go back by at most 50 ms.
    EXPECT_LE(rec[i - 1].at - 50ms, rec[i].at);
  }
  l.peer.ClearRecords();
  EXPECT_TRUE(l.peer.Records().empty());
}

TEST(PeerCapture, TsharkDecodesTheSessionCleanly) {
  Linked l;
  Session(l);
  const auto rec = l.peer.Records();
  auto clean = ktest::CheckCapture(rec);
  // CheckCapture feeds the records to tshark; ran means tshark ran, and lines counts the
  // complaints it printed, which must be 0.
  ASSERT_TRUE(clean.ran) << "tshark: " << clean.errors;
  EXPECT_EQ(clean.lines, 0u) << clean.output;

  // What tshark reads is what was meant: U, I, I, I (in fragments), S...
  auto fields = ktest::CaptureFields(rec, {"iec60870_104.type", "iec60870_104.tx",
                                           "iec60870_asdu.typeid", "iec60870_asdu.causetx"});
  ASSERT_TRUE(fields.ran) << fields.errors;
  // Fields are printed separated by semicolons. The three rows are the engine's interrogation
  // (type 100, cause 6, the decimal forms of the golden 64 and 06), the measured values at send
  // number 1 and the split termination at send number 2.
  EXPECT_NE(fields.output.find("0;0;100;6"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("0;1;13;20"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("0;2;100;10"), std::string::npos) << fields.output;

  // The check does catch a broken frame.
  ASSERT_TRUE(l.peer.SendRaw(Hex("68 07 06 00 02 00 64 01 06")));  // ASDU cut short
  ASSERT_TRUE(l.peer.SendU(ktest::TESTFR_ACT));
  ASSERT_TRUE(l.engine.RecvFrame().size() > 0);
  auto broken = ktest::CheckCapture(l.peer.Records());
  ASSERT_TRUE(broken.ran) << broken.errors;
  EXPECT_GE(broken.lines, 1u) << broken.output;
}

TEST(PeerCapture, DialledConnectionsDecodeOnTheEnginesPort) {
  RawListener engine_listener;
  Iec104Peer peer;
  ASSERT_TRUE(peer.Dial(engine_listener.port(), 2s));
  RawSocket engine = engine_listener.Accept(2s);
  ASSERT_TRUE(engine.ok());
  ASSERT_TRUE(peer.SendU(ktest::STARTDT_ACT));
  ASSERT_TRUE(engine.Send(frame::U(ktest::STARTDT_CON)));
  ASSERT_TRUE(peer.ExpectU(ktest::STARTDT_CON, 2s));
  ASSERT_TRUE(peer.SendI(Spont(10, true)));
  ASSERT_FALSE(engine.RecvFrame().empty());
  ASSERT_FALSE(engine.RecvFrame().empty());
  auto rec = peer.Records();
  // For a dialled connection the engine's listening port is the server side, so tshark decodes on
  // that port.
  EXPECT_EQ(ktest::ServerPorts(rec), std::vector<uint16_t>{engine_listener.port()});
  auto fields = ktest::CaptureFields(rec, {"iec60870_104.type", "iec60870_104.utype"});
  ASSERT_TRUE(fields.ran) << fields.errors;
  EXPECT_EQ(fields.lines, 3u) << fields.output;
  auto clean = ktest::CheckCapture(rec);
  ASSERT_TRUE(clean.ran) << clean.errors;
  EXPECT_EQ(clean.lines, 0u) << clean.output;
}
