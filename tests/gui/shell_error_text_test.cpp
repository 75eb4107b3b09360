// Texts of error codes and values, and the message of each failed library
// call in the layout its place uses.
#include <atomic>
#include <cerrno>
#include <thread>

#include "kalvor/kalvor_api.h"
#include "shell/error_text.h"
#include "shell/program_state.h"
#include "support/gui_test.h"

namespace {

using namespace tessivar;

// Each number is looked up in two tables, one for codes and one for values. Zero has the same text
// in both. Numbers with no entry, such as 5 or -4578 among the negative ones, get the fallback
// texts rather than an empty string.
TEST(ErrorText, CodesAndValuesReadTheLibrarysTables) {
    struct Case {
        i16 number;
        const char *code;
        const char *value;
    };
    const Case cases[] = {
        {0, "Everything is ok", "Everything is ok"},
        {-4507, "Kalvor api Start function failed", "APP state is running free function called before stop function"},
        {-4506, "Kalvor Load- check alloc logical node function failed", "Supplied KalvorObject is invalid"},
        {5, "Invalid, os related errorcode", "Invalid, os related errorvalue"},
        {-4578, "Invalid, os related errorcode", "Invalid, os related errorvalue"},
    };
    for (const Case &c : cases) {
        // The number is streamed into each failure message, so a mismatch names the case that
        // broke.
        EXPECT_EQ(ErrorCodeText(c.number), QString::fromLatin1(c.code)) << c.number;
        EXPECT_EQ(ErrorValueText(c.number), QString::fromLatin1(c.value)) << c.number;
    }
}

// The formats share one frame: "Error <call>() failed", then a code line and a value line. They
// differ only in the call name and in whether a tab, two blanks or one blank separates a number
// from its text, and the expected strings pin those separators byte for byte.
TEST(ErrorText, EachFailureFormatKeepsItsCallNameAndSeparators) {
    struct Case {
        txt::FailureFormat format;
        const char *expected;
    };
    // For example, kStatusTab puts a tab after the code -4507, kStopTab puts it after the value
    // -4508, and kStopOneBlank leaves one blank before the value text. kReload names the same call
    // as kLoad but puts a tab after the code.
    const Case cases[] = {
        {txt::fail::kCreate,
         "Error kalvorCreate() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : -4508  "
         "KALVOROBJECT invalid state"},
        {txt::fail::kStatusTab,
         "Error GetKalvorObjectStatus() failed \n errorcode : -4507\tKalvor api Start function failed\n error value "
         ": -4508  KALVOROBJECT invalid state"},
        {txt::fail::kStatus,
         "Error GetKalvorObjectStatus() failed \n errorcode : -4507  Kalvor api Start function failed\n error value "
         ": -4508  KALVOROBJECT invalid state"},
        {txt::fail::kStopOneBlank,
         "Error KalvorStop() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : -4508 "
         "KALVOROBJECT invalid state"},
        {txt::fail::kStopTab,
         "Error KalvorStop() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : "
         "-4508\tKALVOROBJECT invalid state"},
        {txt::fail::kStop,
         "Error KalvorStop() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : -4508  "
         "KALVOROBJECT invalid state"},
        {txt::fail::kFree,
         "Error KalvorFree() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : -4508  "
         "KALVOROBJECT invalid state"},
        {txt::fail::kStart,
         "Error KalvorStart() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : -4508  "
         "KALVOROBJECT invalid state"},
        {txt::fail::kLoad,
         "Error KalvorLoadConfiguration() failed \n errorcode : -4507  Kalvor api Start function failed\n error "
         "value : -4508  KALVOROBJECT invalid state"},
        {txt::fail::kReload,
         "Error KalvorLoadConfiguration() failed \n errorcode : -4507\tKalvor api Start function failed\n error "
         "value : -4508  KALVOROBJECT invalid state"},
    };
    // Every format gets the same pair, -4507 and -4508, so only the layout can differ; the call
    // name labels a failing case.
    for (const Case &c : cases)
        EXPECT_EQ(FailureReport(c.format, -4507, -4508), QString::fromLatin1(c.expected)) << c.format.call;
}

TEST(ErrorText, AFailedCallReportsWhatTheLibraryReturned) {
    // Starting at 0 shows that the value in the report was written by the library call.
    i16 value = 0;
    // With no object, the expected report shows the call returns the start-failure code and sets
    // the value to -4506. The report carries what came back, not fixed numbers.
    const i16 code = KalvorStart(nullptr, &value);
    EXPECT_EQ(FailureReport(txt::fail::kStart, code, value),
              "Error KalvorStart() failed \n errorcode : -4507  Kalvor api Start function failed\n error value : "
              "-4506  Supplied KalvorObject is invalid");
}

// The library passes the system's error number through (a descriptor that
// cannot be made: EC_SOCKET_CREATE with EMFILE); its table knows no text
// for it, so the report adds the system's, and the user is not left to
// guess the cause.
TEST(ErrorText, ASystemErrorNumberIsNamed) {
    // Code -301 has an entry in the library's table, but value 24 does not, so the fallback text
    // is followed by the system's own wording in parentheses.
    EXPECT_EQ(FailureReport(txt::fail::kStart, EC_SOCKET_CREATE, EMFILE),
              "Error KalvorStart() failed \n errorcode : -301  Socket Start Error\n error value : 24  "
              "Invalid, os related errorvalue (Too many open files)");
    EXPECT_EQ(SystemErrorText(EMFILE), " (Too many open files)");
    // Zero and APP_ERRORVALUE_NO_MEMORY both get an empty suffix, so a report gains a system text
    // only for other numbers.
    EXPECT_EQ(SystemErrorText(0), "");
    EXPECT_EQ(SystemErrorText(APP_ERRORVALUE_NO_MEMORY), "");
}

// The fixture records dialogs in desktop.shown instead of showing them, so a test can read each
// dialog's kind, caption and text.
class FailureDialogTest : public guitest::GuiTest {};

TEST_F(FailureDialogTest, ReportGoesToThePlainMessageDialog) {
    // With no parent window, the report still becomes exactly one plain message dialog titled with
    // the program's caption; -4503 reads as the free-failure text.
    ShowFailureReport(nullptr, txt::fail::kFree, -4503, -4508);
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "message");
    EXPECT_EQ(desktop.shown[0].caption, "IEC 60870-5-104 Client Sim");
    EXPECT_EQ(desktop.shown[0].text,
              "Error KalvorFree() failed \n errorcode : -4503  Kalvor api free function failed\n error value : "
              "-4508  KALVOROBJECT invalid state");
}

// Four threads each read the same value text 200 times at once. Any differing text is counted in
// an atomic, so a lookup that broke under concurrent use would show up here, with no locking done
// by the callers.
TEST(ErrorText, AnyThreadMayAskForTexts) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (ErrorValueText(-4508) != QLatin1String("KALVOROBJECT invalid state")) ++wrong;
        });
    }
    // Joining first ensures that all 800 reads have finished before the count is checked.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ErrorText, StateNamesOfTheOverview) {
    const char *names[] = {"Undefined", "Created", "Loaded", "Running", "Stopped", "Freed"};
    // States 0 to 5 have names; 9 is past the last one, so it shows as its number.
    for (u32 s = 0; s < 6; ++s) EXPECT_EQ(ClientNodeStateName(s), QString::fromLatin1(names[s]));
    EXPECT_EQ(ClientNodeStateName(9), "9");
    // Client names count from 1, so settings index 0 gives KALVOR_CLIENT_1 and log index 49 gives
    // Log_50.
    EXPECT_EQ(ClientNodeName(kKindSettings, 0), "KALVOR_CLIENT_1");
    EXPECT_EQ(ClientNodeName(kKindLog, 49), "Log_50");
}

}  // namespace
