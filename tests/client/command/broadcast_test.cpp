// A request to the global address is answered by every station it
// reached: the first answer settles the call, and every station's answers
// belong to the broadcast until its time-out; none of them completes a
// request sent to that station after the broadcast, but a refusal that
// names the station's own address (unknown common address) is never the
// broadcast's.
#include "command_support.h"

namespace cmdtest {
namespace {

constexpr u16 kBroadcast = 65535;

enum class Op {
    Send,    // the application asks for a general interrogation of `station`
    Answer,  // the outstation's `station` answers request `request`
    Result,  // request `request` returns `code` with `value`
};

struct Step {
    Op op;
    int request;  // index of the request, in the order the case sends them
    u16 station;
    uint8_t cause = 0;
    bool negative = false;
    i16 code = 0;
    i16 value = kUntouched;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    u32 type = C_IC_NA_1;  // of every request of the case
};

constexpr uint8_t kCon = ktest::cot::ACTCON, kTerm = ktest::cot::ACTTERM;
constexpr uint8_t kUnknownCa = ktest::cot::UNKNOWN_CA;
constexpr i16 kRefused = APP_ERRORVALUE_COMMAND_REFUSED;
constexpr i16 kUnknown = APP_ERRORVALUE_INVALID_COMMONADDRESS;

const Case kCases[] = {
    {"LateStationThenItsOwnRequestRefused",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, 1, kCon}, {Op::Result, 0, 0, 0, false, 0},
      {Op::Send, 1, 2}, {Op::Answer, 0, 2, kCon}, {Op::Answer, 1, 2, kCon, true},
      {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kRefused}}},
    {"LateStationTerminatesTheBroadcast",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, 1, kCon}, {Op::Result, 0, 0, 0, false, 0},
      {Op::Send, 1, 2}, {Op::Answer, 0, 2, kCon}, {Op::Answer, 0, 2, kTerm}, {Op::Answer, 1, 2, kCon, true},
      {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kRefused}}},
    {"BroadcastRefusedByTheFirstStation",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, 1, kCon, true},
      {Op::Result, 0, 0, 0, false, APP_ERROR_WRITE_FAILED, kRefused}, {Op::Send, 1, 2}, {Op::Answer, 0, 2, kCon},
      {Op::Answer, 1, 2, kCon, true}, {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kRefused}}},
    // Answered with the global address: the outstation answered as a whole.
    {"AnsweredAsAWhole",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, kBroadcast, kCon}, {Op::Result, 0, 0, 0, false, 0},
      {Op::Send, 1, 3}, {Op::Answer, 1, 3, kCon, true},
      {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kRefused}}},
    // A station done with the broadcast answers its own next request.
    {"StationDoneThenItsOwnRequest",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, 1, kCon}, {Op::Result, 0, 0, 0, false, 0},
      {Op::Answer, 0, 1, kTerm}, {Op::Send, 1, 1}, {Op::Answer, 1, 1, kCon, true},
      {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kRefused}}},
    // A station that does not exist refuses a request to it with its own
    // address: that refusal is not the broadcast's, which still waits for
    // the station, but the request's.
    {"UnknownStationRefusesItsOwnRequest",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, 1, kCon}, {Op::Result, 0, 0, 0, false, 0},
      {Op::Answer, 0, 2, kCon}, {Op::Answer, 0, 1, kTerm}, {Op::Answer, 0, 2, kTerm}, {Op::Send, 1, 3},
      {Op::Answer, 1, 3, kUnknownCa, true}, {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kUnknown}}},
    {"UnknownStationRefusesItsOwnClockSync",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, 1, kCon}, {Op::Result, 0, 0, 0, false, 0},
      {Op::Answer, 0, 2, kCon}, {Op::Send, 1, 3}, {Op::Answer, 1, 3, kUnknownCa, true},
      {Op::Result, 1, 0, 0, false, APP_ERROR_WRITE_FAILED, kUnknown}},
     C_CS_NA_1},
    // With the global address the refusal is the broadcast's.
    {"BroadcastRefusedAsAWhole",
     {{Op::Send, 0, kBroadcast}, {Op::Answer, 0, kBroadcast, kUnknownCa, true},
      {Op::Result, 0, 0, 0, false, APP_ERROR_WRITE_FAILED, kUnknown}}},
};

// The start-up requests of the link are answered in full, so that only the
// case's requests wait for answers.
bool AnswerStartUp(Linked &l) {
    for (uint8_t type : {ktest::tid::C_CS_NA_1, ktest::tid::C_IC_NA_1, ktest::tid::C_CI_NA_1}) {
        auto a = l.ExpectType(type);
        if (!a || !l.peer.SendI(ktest::ActCon(a->asdu))) return false;
        if (type != ktest::tid::C_CS_NA_1 && !l.peer.SendI(ktest::ActTerm(a->asdu))) return false;
    }
    return true;
}

// The request's ASDU as a station answers it (two-octet cause: the common
// address at octets 4 and 5).
Bytes AnswerOf(const Bytes &request, const Step &s) {
    Bytes a = ktest::Mirror(request, s.cause, s.negative);
    a[4] = static_cast<uint8_t>(s.station);
    a[5] = static_cast<uint8_t>(s.station >> 8);
    return a;
}

class Broadcast : public ::testing::TestWithParam<Case> {};

TEST_P(Broadcast, AnswersOfEveryStationBelongToIt) {
    Linked l;
    ASSERT_TRUE(l.Bring(ClientSetup{}));
    ASSERT_TRUE(AnswerStartUp(l));
    KalvorObject *h = l.client.Handle();
    const u32 type = GetParam().type;

    std::vector<std::unique_ptr<Async>> calls;
    std::vector<std::unique_ptr<i16>> values;
    std::vector<Bytes> sent;
    for (const Step &s : GetParam().steps) {
        const std::size_t r = static_cast<std::size_t>(s.request);
        switch (s.op) {
        case Op::Send: {
            ASSERT_EQ(r, calls.size());
            values.push_back(std::make_unique<i16>(kUntouched));
            i16 *value = values.back().get();
            const uint16_t port = l.Port();
            const u16 station = s.station;
            calls.push_back(std::make_unique<Async>([h, port, station, value, type] {
                PointAddress a = Address(port, type, station, 0);
                Value v = Value::Of<u8>(SINGLE_POINT_DATA, 0);
                WriteParams wp{};
                wp.u32Qualifier = INROGEN;
                return KalvorWrite(h, 0, &a, &v.pv, &wp, value);
            }));
            auto frame = l.ExpectAsdu([station, type](const Bytes &a) {
                return a.size() > 5 && a[0] == type && a[4] == static_cast<uint8_t>(station) &&
                       a[5] == static_cast<uint8_t>(station >> 8);
            });
            ASSERT_TRUE(frame.has_value()) << "request " << r;
            sent.push_back(frame->asdu);
            break;
        }
        case Op::Answer:
            ASSERT_LT(r, sent.size());
            ASSERT_TRUE(l.peer.SendI(AnswerOf(sent[r], s)));
            break;
        case Op::Result:
            ASSERT_LT(r, calls.size());
            EXPECT_EQ(calls[r]->Join(), s.code) << "request " << r;
            EXPECT_EQ(*values[r], s.value) << "request " << r;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Interrogations, Broadcast, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cmdtest
