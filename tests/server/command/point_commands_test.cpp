// This library's client commanding the server over loopback: select before
// operate with its time-out, direct execute of every value kind, cancel,
// pulse commands ended by the timer task, and the parameters of measured
// values; the server's callbacks see what was sent. Time-outs and pulse
// times are passed by moving the platform's tick count, not by sleeping.
#include <gtest/gtest.h>

#include "point_command_fixture.h"

namespace {

using namespace srvpc;

class PointCommands : public srvtx::InOwnDirectory {};

// Advance is the only act that does not go through the client: it moves the server's tick count by
// the step's qualifier field and always counts as a success.
enum class Act { Select, Operate, CancelSelect, CancelOperate, Advance };

// One row of the select-before-operate table; the rows run in order against one server, so each
// row's expectations depend on the rows before it.
struct Step {
    const char *name;
    Act act;
    u32 type;
    u32 ioa;
    // For Advance this holds the amount to move the tick count by, not a command qualifier.
    u32 qualifier;
    i16 answer;            // the server callbacks' answer
    bool ok;               // the client's call succeeds
    const char *callback;  // the server callback it reaches, or ""
    u32 selectedAfter;     // the SBO point's select mark afterwards
};

// Builds a fresh address, value and parameter set for the step and returns the client call's
// result, where 0 means success; the value is taken by copy so pvValue points at a local that
// lives through the whole call.
i16 RunStep(PointPair &pair, const Step &s, u32 value) {
    PointAddress address = pair.Address(s.type, s.ioa);
    PointValue point{};
    point.sTime = srvtx::Sunday();
    point.pvValue = &value;
    // Every step sends the same one-octet single-point value whatever its type, so the table
    // varies only the address, act and answer.
    point.u32DataType = SINGLE_POINT_DATA;
    point.u32DataSize = 1;
    CommandParams params{};
    params.u32Qualifier = s.qualifier;
    i16 errorValue = 0;
    switch (s.act) {
        case Act::Select: return KalvorSelect(pair.Client(), &address, &point, &params, &errorValue);
        case Act::Operate: return KalvorOperate(pair.Client(), &address, &point, &params, &errorValue);
        case Act::CancelSelect:
            return KalvorCancel(OPERATION_SELECT, pair.Client(), &address, &point, &params, &errorValue);
        case Act::CancelOperate:
            return KalvorCancel(OPERATION_OPERATE, pair.Client(), &address, &point, &params, &errorValue);
        // Returning 0 makes an Advance step pass its ok check.
        case Act::Advance: AdvanceTicks(pair.Server(), s.qualifier); return 0;
    }
    // Reached only for an Act value outside the enum; -1 then fails any step expecting success.
    return -1;
}

TEST_F(PointCommands, SelectBeforeOperateFollowsTheSelectMarkAndItsTimeOut) {
    PointPair pair;
    // One past the time-out, so the select made in the step before it has surely expired when the
    // next execute comes.
    constexpr u32 kPast = kSboTimeoutMs + 1;
    const Step steps[] = {
        {"execute never selected", Act::Operate, C_SC_NA_1, kSboSingle, 0, 0, false, "", 0},
        {"select", Act::Select, C_SC_NA_1, kSboSingle, 0, 0, true, "select", 1},
        {"execute within the time-out", Act::Operate, C_SC_NA_1, kSboSingle, 0, 0, true, "operate", 0},
        {"second execute", Act::Operate, C_SC_NA_1, kSboSingle, 0, 0, false, "", 0},
        {"select again", Act::Select, C_SC_NA_1, kSboSingle, 0, 0, true, "select", 1},
        {"time-out runs out", Act::Advance, 0, 0, kPast, 0, true, "", 1},
        {"execute after the time-out", Act::Operate, C_SC_NA_1, kSboSingle, 0, 0, false, "", 0},
        {"select with 45", Act::Select, C_SC_NA_1, kSboSingle, 0, 0, true, "select", 1},
        {"execute with 58 finds it", Act::Operate, C_SC_TA_1, kSboSingle, 0, 0, true, "operate", 0},
        {"select refused by the application", Act::Select, C_SC_NA_1, kSboSingle, 0, -1, false, "select", 0},
        {"so the execute finds no select", Act::Operate, C_SC_NA_1, kSboSingle, 0, 0, false, "", 0},
        {"select", Act::Select, C_SC_NA_1, kSboSingle, 0, 0, true, "select", 1},
        {"execute refused keeps the select", Act::Operate, C_SC_NA_1, kSboSingle, 0, -1, false, "operate", 1},
        {"deactivation of the select", Act::CancelSelect, C_SC_NA_1, kSboSingle, 0, 0, true, "cancel", 0},
        {"execute after the deactivation", Act::Operate, C_SC_NA_1, kSboSingle, 0, 0, false, "", 0},
        {"select", Act::Select, C_SC_NA_1, kSboSingle, 0, 0, true, "select", 1},
        {"deactivation refused", Act::CancelSelect, C_SC_NA_1, kSboSingle, 0, -1, false, "cancel", 1},
        {"select of a direct-operate point", Act::Select, C_DC_NA_1, kDouble, 0, 0, false, "", 1},
        {"address of another family only", Act::Operate, C_SC_NA_1, kMonitor, 0, 0, false, "", 1},
        {"address nowhere", Act::Operate, C_SC_NA_1, 9999, 0, 0, false, "", 1},
    };
    // Each step clears the callback record first, so seen holds only what this step caused.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        Recorded().Take();
        {
            std::lock_guard<std::mutex> lock(Recorded().mutex);
            // The answer the reached callback will give is stored before the call; -1 makes the
            // select, execute or cancel refused, as in the "refused" rows.
            Recorded().result = s.answer;
        }
        const i16 code = RunStep(pair, s, 1);
        // Only success or failure is compared; the actual code is printed when they differ.
        EXPECT_EQ(code == 0, s.ok) << code;
        const std::vector<Seen> seen = Recorded().Take();
        // An empty callback name means the request must be refused before any server callback
        // runs.
        if (*s.callback) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].kind, s.callback);
            EXPECT_EQ(seen[0].address.u32IOA, s.ioa);
            EXPECT_EQ(seen[0].address.u32TypeId, s.type);
            EXPECT_EQ(seen[0].address.u16CommonAddress, 1);
            // A deactivation of a select reaches the "cancel" callback with the operation it
            // cancels, here OPERATION_SELECT.
            if (s.act == Act::CancelSelect) {
                EXPECT_EQ(seen[0].operation, u32{OPERATION_SELECT});
            }
        } else {
            EXPECT_TRUE(seen.empty());
        }
        // Checked after every step, also those aimed at other points: the last three rows expect
        // 1, the mark the refused deactivation left, so a refused select of a direct-operate point
        // or an unknown address must not touch it.
        EXPECT_EQ(Selected(pair.Server(), C_SC_NA_1, kSboSingle), s.selectedAfter);
    }
}

TEST_F(PointCommands, DirectExecuteHandsEachValueKindToTheApplication) {
    PointPair pair;
    struct Row {
        const char *name;
        u32 type;
        u32 ioa;
        u32 dataType;
        u32 size;
        u32 raw;
        u32 qualifier;
    } rows[] = {
        {"double command off", C_DC_NA_1, kDouble, DOUBLE_POINT_DATA, 1, 1, 0},
        {"double command on, persistent", C_DC_NA_1, kDouble, DOUBLE_POINT_DATA, 1, 2, PERSISTANT},
        {"double command with time tag", C_DC_TA_1, kDouble, DOUBLE_POINT_DATA, 1, 2, 0},
        {"float set point", C_SE_NC_1, kFloat, FLOAT32_DATA, 4, 0x41480000, 0},  // 12.5
        {"bitstring", C_BO_NA_1, kBits, UNSIGNED_DWORD_DATA, 4, 0xA5C3F00F, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        u32 value = row.raw;
        PointAddress address = pair.Address(row.type, row.ioa);
        PointValue point{};
        point.sTime = srvtx::Sunday();
        point.pvValue = &value;
        point.u32DataType = row.dataType;
        point.u32DataSize = row.size;
        CommandParams params{};
        params.u32Qualifier = row.qualifier;
        i16 errorValue = 0;
        // errorValue is printed to tell why a direct execute was refused.
        EXPECT_EQ(KalvorOperate(pair.Client(), &address, &point, &params, &errorValue), 0) << errorValue;
        const std::vector<Seen> seen = Recorded().Take();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "operate");
        EXPECT_EQ(seen[0].address.u32TypeId, row.type);
        EXPECT_EQ(seen[0].dataType, row.dataType);
        EXPECT_EQ(seen[0].size, row.size);
        // The raw word must reach the callback unchanged, e.g. the bitstring 0xA5C3F00F octet for
        // octet.
        EXPECT_EQ(seen[0].raw, row.raw);
        EXPECT_EQ(seen[0].qualifier, row.qualifier);
        // Qualifiers 0 and PERSISTANT carry no pulse, so the callback is told a pulse time of 0.
        EXPECT_EQ(seen[0].pulse, 0u);
        // Only the time-tagged type carries srvtx::Sunday's time to the callback, checked through
        // year 2024, minute 5 and 250 milliseconds.
        if (row.type == C_DC_TA_1) {
            EXPECT_EQ(seen[0].time.u16Year, 2024);
            EXPECT_EQ(seen[0].time.u8Minute, 5);
            EXPECT_EQ(seen[0].time.u16MilliSeconds, 250);
        }
    }
}

TEST_F(PointCommands, PulseEndsAfterItsTimeAndHoldsItsPointMeanwhile) {
    PointPair pair;
    struct Row {
        const char *name;
        u32 type;
        u32 ioa;
        u32 qualifier;
        u32 pulseMs;
        u32 dataType;
        u32 size;
        u32 raw;
    } rows[] = {
        {"double command, short pulse", C_DC_NA_1, kDouble, SHORTPULSE, kShortPulseMs, DOUBLE_POINT_DATA, 1, 2},
        {"float set point, long pulse", C_SE_NC_1, kFloat, LONGPULSE, kLongPulseMs, FLOAT32_DATA, 4, 0x3F800000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        u32 value = row.raw;
        PointAddress address = pair.Address(row.type, row.ioa);
        PointValue point{};
        point.pvValue = &value;
        point.u32DataType = row.dataType;
        point.u32DataSize = row.size;
        point.sTime = srvtx::Sunday();
        CommandParams params{};
        params.u32Qualifier = row.qualifier;
        i16 errorValue = 0;
        ASSERT_EQ(KalvorOperate(pair.Client(), &address, &point, &params, &errorValue), 0) << errorValue;
        // A zero wait: the operate callback must already be recorded when KalvorOperate returns.
        std::optional<Seen> operate = Recorded().Wait("operate", 0ms);
        ASSERT_TRUE(operate);
        // The pulse time follows the qualifier: SHORTPULSE gives kShortPulseMs, LONGPULSE gives
        // kLongPulseMs.
        EXPECT_EQ(operate->pulse, row.pulseMs);
        // While the pulse runs the point takes no other command.
        params.u32Qualifier = 0;
        EXPECT_NE(KalvorOperate(pair.Client(), &address, &point, &params, &errorValue), 0);
        EXPECT_FALSE(Recorded().Wait("operate", 0ms));
        EXPECT_FALSE(Recorded().Wait("term", 0ms));
        // Moving the tick count by exactly the pulse time is enough for the timer task to end the
        // pulse.
        AdvanceTicks(pair.Server(), row.pulseMs);
        const std::optional<Seen> term = Recorded().Wait("term");
        ASSERT_TRUE(term);
        // The termination reports the pulse command's own qualifier, time, address and value, not
        // those of the refused second command.
        EXPECT_EQ(term->qualifier, row.qualifier);
        EXPECT_EQ(term->pulse, row.pulseMs);
        EXPECT_EQ(term->address.u32IOA, row.ioa);
        EXPECT_EQ(term->raw, row.raw);
        // Ended: the point is free again.
        ASSERT_TRUE(WaitNoPulseRunning(pair.Server()));
        EXPECT_EQ(KalvorOperate(pair.Client(), &address, &point, &params, &errorValue), 0) << errorValue;
        EXPECT_TRUE(Recorded().Wait("operate"));
    }
}

TEST_F(PointCommands, ParameterOfMeasuredValueReachesTheCallback) {
    PointPair pair;
    struct Row {
        const char *name;
        u32 type;
        u32 ioa;
        u32 dataType;
        u32 size;
        u32 raw;
        i16 answer;
    } rows[] = {
        {"scaled threshold accepted", P_ME_NB_1, kScaledParam, SIGNED_WORD_DATA, 2, 0x1234, 0},
        {"scaled threshold refused", P_ME_NB_1, kScaledParam, SIGNED_WORD_DATA, 2, 0x0042, -1},
        {"float threshold", P_ME_NC_1, kFloatParam, FLOAT32_DATA, 4, 0x40490FDB, 0},
    };
    // Unlike the tests above, each row sets the answer the parameter callback will give before the
    // call.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(Recorded().mutex);
            Recorded().result = row.answer;
        }
        u32 value = row.raw;
        PointAddress address = pair.Address(row.type, row.ioa);
        PointValue point{};
        point.pvValue = &value;
        point.u32DataType = row.dataType;
        point.u32DataSize = row.size;
        point.sTime = srvtx::Sunday();
        ParameterActParams params{};
        // Every row asks for a threshold value, so the qualifier checked below is the same for all
        // rows.
        params.u8Qualifier = PARAMETER_THRESHOLDVALUE;
        i16 errorValue = 0;
        const i16 code = KalvorParameterAct(pair.Client(), &address, &point, &params, &errorValue);
        // Success follows the callback's answer: the scaled row answered -1 must fail at the
        // client.
        EXPECT_EQ(code == 0, row.answer == 0) << code << " " << errorValue;
        const std::vector<Seen> seen = Recorded().Take();
        // The callback is reached exactly once even when it refuses, so a refusal comes from the
        // application, not the server.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "parameter");
        EXPECT_EQ(seen[0].dataType, row.dataType);
        EXPECT_EQ(seen[0].size, row.size);
        EXPECT_EQ(seen[0].raw, row.raw);
        EXPECT_EQ(seen[0].qualifier, u32{PARAMETER_THRESHOLDVALUE});
    }
}

}  // namespace
