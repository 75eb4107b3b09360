// Confirmation decoding and the routes of the decode dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/client_dispatch.h"
#include "codec_support.h"
#include "kalvor/kalvor_errors.h"

namespace {

using namespace codec_test;
using namespace kalvor;

// "52 1C 05 0E E3 03 18": Sunday 3 March 2024, 14:05:07.250.
const std::string kTag = "52 1C 05 0E E3 03 18";
// The fifth argument, 1, is the SETTime weekday; in SETTime numbering 1 is Sunday, which is the
// day the tag's comment names.
const SETTime kTagTime = Time(2024, 3, 3, 1, 14, 5, 7, 250);

// One expected confirmation-direction answer. Each row gives the raw ASDU as hex, the cause width
// needed to read it, the route the dispatch must report, and every field that the single posted
// confirmation must carry.
struct Case {
    const char *name;
    // Width of the cause of transmission in octets, 1 or 2. It is passed to Context, so with 2 the
    // identifier grows from five to six octets.
    u32 cotSize;
    // In each row, a double space separates the identifier and the first address from the object's
    // own octets.
    std::string hex;
    // The route that ClientDispatchAsdu must write into the result record.
    ClientAsduRoute route;
    // Expected answer; type 0 = none posted.
    u32 type, ioa, cause;
    // Expected P/N and test flags split out of the cause octet. For example, 0x6F gives cause 47
    // with negative 1, and 0x87 gives cause 7 with test 1.
    u8 negative, test;
    // Common address as read from the identifier. The broadcast row expects 0xFFFF.
    u16 ca;
    // count is the number of objects the qualifier declares, not the number of objects posted. The
    // "two objects" row expects 2 here but only the first object's address 100 and qualifier 0x81.
    u8 count, qualifier;
    std::string value;  // echoed value octets
    // True when the answer carries a seven-octet time tag that must decode to kTagTime.
    bool timed;
    // Number of monitor records the sink must receive alongside the confirmation. Only an
    // interrogated scaled parameter, cause 20, produces one.
    std::size_t records;  // monitor records beside the answer
};

// Both CodecConfirmation tests read this table, so each row is checked once for field decoding and
// once for truncation.
const std::vector<Case> &Cases() {
    using R = ClientAsduRoute;
    // A function-local static, so the table is built on first use and the same vector is returned
    // by reference on every call.
    static const std::vector<Case> cases = {
        {"single command confirmed", 1, "2D 01 07 01 00  64 00 00 81", R::Confirmation, 45, 100, 7, 0, 0, 1, 1, 0x81,
         "", false, 0},
        {"double command refused for its address", 1, "2E 01 6F 01 00  C8 00 00 02", R::Confirmation, 46, 200, 47, 1,
         0, 1, 1, 0x02, "", false, 0},
        {"regulating step, test bit, two-octet cause", 2, "2F 01 87 03 01 00  0A 00 00 82", R::Confirmation, 47, 10, 7,
         0, 1, 1, 1, 0x82, "", false, 0},
        {"normalised set point", 1, "30 01 07 01 00  0B 00 00 00 40 80", R::Confirmation, 48, 11, 7, 0, 0, 1, 1, 0x80,
         "00 40", false, 0},
        {"scaled set point terminated", 1, "31 01 0A 01 00  0B 00 00 E8 03 00", R::Confirmation, 49, 11, 10, 0, 0, 1, 1,
         0x00, "E8 03", false, 0},
        {"float set point", 1, "32 01 07 01 00  0B 00 00 00 00 48 41 05", R::Confirmation, 50, 11, 7, 0, 0, 1, 1, 0x05,
         "00 00 48 41", false, 0},
        {"bitstring command", 1, "33 01 07 01 00  0B 00 00 78 56 34 12", R::Confirmation, 51, 11, 7, 0, 0, 1, 1, 0,
         "78 56 34 12", false, 0},
        {"time-tagged single command", 1, "3A 01 07 01 00  64 00 00 01 " + kTag, R::Confirmation, 58, 100, 7, 0, 0, 1,
         1, 0x01, "", true, 0},
        {"time-tagged double command", 1, "3B 01 07 01 00  64 00 00 01 " + kTag, R::Confirmation, 59, 100, 7, 0, 0, 1,
         1, 0x01, "", true, 0},
        {"time-tagged regulating step", 1, "3C 01 07 01 00  64 00 00 02 " + kTag, R::Confirmation, 60, 100, 7, 0, 0, 1,
         1, 0x02, "", true, 0},
        {"time-tagged normalised set point", 1, "3D 01 07 01 00  0B 00 00 FF 7F 00 " + kTag, R::Confirmation, 61, 11, 7,
         0, 0, 1, 1, 0, "FF 7F", true, 0},
        {"time-tagged scaled set point", 1, "3E 01 07 01 00  0B 00 00 01 00 00 " + kTag, R::Confirmation, 62, 11, 7, 0,
         0, 1, 1, 0, "01 00", true, 0},
        {"time-tagged float set point deactivated", 1, "3F 01 09 01 00  0B 00 00 00 00 80 3F 80 " + kTag,
         R::Confirmation, 63, 11, 9, 0, 0, 1, 1, 0x80, "00 00 80 3F", true, 0},
        {"time-tagged bitstring", 1, "40 01 07 01 00  0B 00 00 01 02 03 04 " + kTag, R::Confirmation, 64, 11, 7, 0, 0,
         1, 1, 0, "01 02 03 04", true, 0},
        {"two objects post the first", 1, "2D 02 07 01 00  64 00 00 81  65 00 00 80", R::Confirmation, 45, 100, 7, 0,
         0, 1, 2, 0x81, "", false, 0},
        {"interrogation terminated, broadcast", 1, "64 01 0A FF FF  00 00 00 14", R::Confirmation, 100, 0, 10, 0, 0,
         0xFFFF, 1, 20, "", false, 0},
        {"counter interrogation", 2, "65 01 07 00 01 00  00 00 00 45", R::Confirmation, 101, 0, 7, 0, 0, 1, 1, 0x45,
         "", false, 0},
        {"clock synchronisation", 1, "67 01 07 01 00  00 00 00 " + kTag, R::Confirmation, 103, 0, 7, 0, 0, 1, 1, 0,
         "", true, 0},
        {"reset process", 1, "69 01 07 01 00  00 00 00 01", R::Confirmation, 105, 0, 7, 0, 0, 1, 1, 1, "", false, 0},
        {"read refused for its address", 1, "66 01 6F 01 00  2C 01 00", R::Confirmation, 102, 300, 47, 1, 0, 1, 1, 0,
         "", false, 0},
        {"test command", 1, "6B 01 07 01 00  00 00 00 AA 55 " + kTag, R::Confirmation, 107, 0, 7, 0, 0, 1, 1, 0,
         "AA 55", true, 0},
        {"float parameter confirmed, no record", 1, "70 01 07 01 00  64 00 00 00 00 80 3F 01", R::Parameter, 112, 100,
         7, 0, 0, 1, 1, 0x01, "00 00 80 3F", false, 0},
        {"normalised parameter refused", 1, "6E 01 6F 01 00  64 00 00 00 40 02", R::Parameter, 110, 100, 47, 1, 0, 1, 1,
         0x02, "00 40", false, 0},
        {"scaled parameter interrogated: record and answer", 1, "6F 01 14 01 00  64 00 00 F4 01 01", R::Parameter, 111,
         100, 20, 0, 0, 1, 1, 0x01, "F4 01", false, 1},
        {"scaled parameters as a sequence answer with the first", 1, "6F 82 07 01 00  64 00 00  F4 01 01  F5 01 01",
         R::Parameter, 111, 100, 7, 0, 0, 1, 2, 0x01, "F4 01", false, 0},
        {"parameter activation confirmed", 1, "71 01 07 01 00  64 00 00 02", R::Confirmation, 113, 100, 7, 0, 0, 1, 1,
         0x02, "", false, 0},
        {"parameter activation refused as an unknown type", 2, "71 01 2C 00 01 00  00 00 00 01", R::Confirmation, 113,
         0, 44, 0, 0, 1, 1, 0x01, "", false, 0},
        {"end of initialisation leaves no trace", 1, "46 01 04 01 00  00 00 00 02", R::EndOfInit, 0, 0, 0, 0, 0, 0, 0,
         0, "", false, 0},
    };
    // The rows stay alive for the whole run, so callers may keep references into them.
    return cases;
}

// For each row, the ASDU is dispatched with the row's cause width. The test then checks the route
// and the record count, and either that nothing was confirmed or that exactly one confirmation
// carries every expected field.
TEST(CodecConfirmation, AnswersPostTheFieldsTheWaitNeeds) {
    for (const Case &c : Cases()) {
        // Labels any failure with the row's name, because all rows run inside one test.
        SCOPED_TRACE(c.name);
        const std::vector<u8> asdu = Hex(c.hex);
        Collector got;
        ClientAsduResult result{};
        i16 value = 0;
        // A well-formed ASDU must return 0. ASSERT stops this test at the first row that fails,
        // because the field checks below depend on a successful decode.
        ASSERT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(c.cotSize), got.Sink(), &result, &value), 0);
        EXPECT_EQ(result.eRoute, c.route);
        EXPECT_EQ(got.records.size(), c.records);
        // Type 0 marks rows such as end of initialisation. Those rows must post no confirmation,
        // and none of the field checks apply to them.
        if (c.type == 0) {
            EXPECT_TRUE(got.confirmations.empty());
            continue;
        }
        // Exactly one confirmation per ASDU, even when the qualifier declares two objects.
        ASSERT_EQ(got.confirmations.size(), 1u);
        const ClientConfirmation &cf = got.confirmations[0];
        EXPECT_EQ(cf.u32TypeId, c.type);
        EXPECT_EQ(cf.u32IOA, c.ioa);
        EXPECT_EQ(cf.u32COT, c.cause);
        EXPECT_EQ(cf.u8Negative, c.negative);
        EXPECT_EQ(cf.u8Test, c.test);
        EXPECT_EQ(cf.u16CA, c.ca);
        EXPECT_EQ(cf.u8ObjectCount, c.count);
        EXPECT_EQ(cf.u8Qualifier, c.qualifier);
        // Compared as hex text, so a mismatch prints the echoed octets. Rows with an empty value
        // string expect a value size of 0.
        EXPECT_EQ(ToHex(cf.au8Value, cf.u8ValueSize), ToHex(Hex(c.value)));
        EXPECT_EQ(cf.u8TimeTagPresent, c.timed ? 1 : 0);
        // No row carries a tag with its invalid bit set, so this flag must stay 0 throughout.
        EXPECT_EQ(cf.u8TimeTagInvalid, 0);
        // An untimed answer must leave sTime equal to a value-initialised SETTime. Both sides go
        // through TimeText so that a failure shows readable dates.
        EXPECT_EQ(TimeText(cf.sTime), TimeText(c.timed ? kTagTime : SETTime{}));
    }
}

// Reuses every confirmation row, handing ExpectWholeObjectsOnly the row's raw octets and cause
// width.
TEST(CodecConfirmation, ShortAndLongAnswersYieldOnlyWholeObjects) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        ExpectWholeObjectsOnly(Hex(c.hex), c.cotSize);
    }
}

// Covers ASDU types that are neither monitor data nor confirmations. Every row uses a one-octet
// cause, so the identifier is always five octets long.
TEST(CodecDispatch, RoutesOfOtherTypes) {
    using R = ClientAsduRoute;
    const struct {
        const char *name;
        std::string hex;
        R route;
        // Length of the single buffer the file sink must receive. It is 0 for routes other than
        // File.
        std::size_t fileOctets;  // objects handed to the file sink
    } cases[] = {
        {"short time tag single point is not handled", "02 01 03 01 00  01 00 00 01 00 00 00", R::Unsupported, 0},
        {"packed single points are not handled", "14 01 03 01 00  01 00 00 00 00 00 00 00", R::Unsupported, 0},
        // The mirror of the client's own call: a refusal of it.
        {"call file mirrored back", "7A 01 4D 01 00  00 00 00 01 00 00 01", R::File, 7},
        {"type 0", "00 01 03 01 00", R::Unsupported, 0},
        {"type 255", "FF 01 03 01 00  01 02", R::Unsupported, 0},
        {"acknowledge file is accepted and ignored", "7C 01 0D 01 00  00 00 00 01 00 00 01", R::Ignored, 0},
        {"file ready", "78 01 0D 01 00  00 00 00 01 00 10 00 00 00", R::File, 9},
        {"section ready", "79 01 0D 01 00  00 00 00 01 00 01 10 00 00 00", R::File, 10},
        {"last section", "7B 01 0D 01 00  00 00 00 01 00 01 03 55", R::File, 8},
        {"segment", "7D 01 0D 01 00  00 00 00 01 00 01 03 AA BB CC", R::File, 10},
        {"empty segment", "7D 01 0D 01 00  00 00 00 01 00 01 00", R::File, 7},
        {"directory of two files", "7E 82 05 01 00  00 00 00  01 00 10 00 00 00 " + kTag + "  02 00 20 00 00 20 " + kTag,
         R::File, 29},
    };
    // Each row is dispatched once, and the route decides whether a file buffer must appear.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> asdu = Hex(c.hex);
        Collector got;
        ClientAsduResult result{};
        i16 value = 0;
        // Decoding these types is not an error, so even unsupported types return 0.
        ASSERT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(1), got.Sink(), &result, &value), 0);
        EXPECT_EQ(result.eRoute, c.route);
        // None of these types may post monitor records or confirmations.
        EXPECT_TRUE(got.records.empty());
        EXPECT_TRUE(got.confirmations.empty());
        // A File route hands on exactly one buffer: the ASDU minus its five-octet identifier. So
        // "file ready", at 14 octets, yields 9, and "empty segment", at 12, yields 7.
        if (c.route == R::File) {
            ASSERT_EQ(got.files.size(), 1u);
            EXPECT_EQ(got.files[0].size(), c.fileOctets);
            // The handed-on octets must be an exact copy of everything after the identifier, not a
            // re-encoding.
            EXPECT_EQ(ToHex(got.files[0]), ToHex(std::vector<u8>(asdu.begin() + 5, asdu.end())));
            // File ASDUs are also run through the truncation check, always with a one-octet cause.
            ExpectWholeObjectsOnly(asdu, 1);
        } else {
            // Routes other than File must not touch the file sink.
            EXPECT_TRUE(got.files.empty());
        }
    }
}

// Shows which inputs make ClientDispatchAsdu return an error. Only an identifier shorter than the
// cause width requires is refused. Zero, miscounted or overlong object lists return 0 and post
// only whole objects.
TEST(CodecDispatch, IdentifierRefusalsAndAsdusOfNoObjects) {
    // Only an identifier that did not come whole is refused; an ASDU that
    // declares no objects, or whose count and octets disagree, is read as far
    // as whole objects go and keeps the link.
    const struct {
        // Row label shown by SCOPED_TRACE.
        const char *name;
        // Cause width; the "two-octet cause" row needs 6 identifier octets but supplies 5.
        u32 cotSize;
        std::string hex;
        // Expected return code and the error value written through the value pointer. Both stay 0
        // on success.
        i16 code, value;
        // How many records, confirmations and file buffers each sink must have received.
        std::size_t records, confirmations, files;
    } cases[] = {
        {"no objects, known type", 1, "01 00 03 01 00", 0, 0, 0, 0, 0},
        {"no objects, sequence", 1, "01 80 03 01 00  01 00 00", 0, 0, 0, 0, 0},
        {"no objects, octets after them", 1, "0D 00 14 01 00  01 00 00 00 00 80 3F 00", 0, 0, 0, 0, 0},
        {"no objects, unsupported type", 1, "02 00 03 01 00", 0, 0, 0, 0, 0},
        {"no objects, type 0, activation termination", 2, "00 00 0A 00 01 00", 0, 0, 0, 0, 0},
        {"no objects, interrogation confirmation", 1, "64 00 07 01 00  00 00 00 14", 0, 0, 0, 0, 0},
        {"no objects, directory: the empty directory", 1, "7E 80 05 01 00", 0, 0, 0, 0, 1},
        {"two declared, one came", 1, "01 02 03 01 00  05 00 00 01", 0, 0, 1, 0, 0},
        {"confirmation cut inside its object", 1, "64 01 07 01 00  00 00 00", 0, 0, 0, 0, 0},
        {"segment longer than it says", 1, "7D 01 0D 01 00  00 00 00 01 00 01 02 AA BB CC", 0, 0, 0, 0, 1},
        {"two segments", 1, "7D 02 0D 01 00  00 00 00 01 00 01 00  00 00 00 01 00 01 00", 0, 0, 0, 0, 1},
        {"identifier cut short", 1, "01 01 03 01", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED, 0,
         0, 0},
        {"two-octet cause read as one octet short", 2, "01 01 03 07 01", APP_ERROR_INVALID_FRAME,
         APP_ERRORVALUE_104RECEIVEFRAMEFAILED, 0, 0, 0},
        {"nothing received", 1, "", APP_ERROR_INVALID_FRAME, APP_ERRORVALUE_104RECEIVEFRAMEFAILED, 0, 0, 0},
    };
    // The result pointer is null in this loop, so every row also shows that the result record is
    // optional.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> asdu = Hex(c.hex);
        Collector got;
        i16 value = 0;
        // The value is checked even on success, so the dispatch must leave it at 0 when nothing is
        // refused.
        EXPECT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(c.cotSize), got.Sink(), nullptr, &value), c.code);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(got.records.size(), c.records);
        EXPECT_EQ(got.confirmations.size(), c.confirmations);
        EXPECT_EQ(got.files.size(), c.files);
    }
    // No sink at all, no result record: still decoded without a fault.
    const std::vector<u8> asdu = Hex("0D 01 03 01 00  01 00 00 00 00 80 3F 00");
    // With an empty ClientAsduSink and null result and value pointers, a valid short-float ASDU
    // must still decode and return 0.
    EXPECT_EQ(ClientDispatchAsdu(asdu.data(), asdu.size(), Context(1), ClientAsduSink{}, nullptr, nullptr), 0);
    // A null data pointer with a nonzero length is refused as an invalid frame. This call also
    // shows that the refusal needs no value pointer.
    EXPECT_EQ(ClientDispatchAsdu(nullptr, 5, Context(1), ClientAsduSink{}, nullptr, nullptr), APP_ERROR_INVALID_FRAME);
}

}  // namespace
