/*
 * Tests the serial port calls against a pseudo terminal. The fixture opens a pty pair, maps port 7
 * to the terminal side's device name, and talks to the library through the master side. It also
 * checks ApplySettings directly on a termios structure, and swaps in scripted write and read
 * functions to drive the retry logic. TearDown closes the port, restores the default I/O
 * functions, clears the mapping and closes both descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/misc/serial_internal.h"

namespace {

constexpr u8 kPort = 7;

// A serial port on a pseudo terminal: the library opens the terminal side as
// COM7, the test talks through the master side.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128] = {};
        // openpty returns the master and slave descriptors plus the slave's device name, which the
        // library then opens as the port.
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        tgt::serial::MapDeviceForTest(kPort, name);
        record.u8Port = kPort;
    }
    void TearDown() override {
        i16 v = 0;
        // Close runs even if the test never opened the port, and its result is ignored.
        TgtCloseSerial(&record, &v);
        // This undoes SetIoForTest so that scripted I/O does not reach later tests.
        tgt::serial::SetIoForTest(tgt::serial::DefaultIo());
        tgt::serial::MapDeviceForTest(kPort, "");
        ::close(slave);
        ::close(master);
    }
    // Settings are data bits, stop bits, parity and baud code. Code 96 gives 9600 baud, per the
    // speed test.
    i16 Open(u32 baudCode = 96) {
        TgtSerialSettings s{8, 1, 0, baudCode};
        return TgtOpenSerial(&s, &record, &value);
    }
    // Collects up to n bytes, waiting at most 2 s per poll. It stops early on timeout or error, so
    // a missing byte shows as a short string instead of a hang.
    std::string ReadMaster(std::size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            char buf[64];
            // Reading no more than is still wanted leaves any extra bytes for the next call.
            const ssize_t r = ::read(master, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

    int master = -1, slave = -1;
    TgtSerialRecord record{};
    i16 value = 0;
};

TEST_F(SerialTest, OpenChecksItsSettings) {
    EXPECT_EQ(TgtOpenSerial(nullptr, &record, nullptr), EC_ERROR_VALUE_NULL);
    // Each row breaks one setting; all give EV_INVALID_VALUE except port 70, which is out of
    // range.
    struct Case {
        const char *what;
        TgtSerialSettings settings;
        u8 port;
        u32 rts;
        i16 value;
    } cases[] = {
        {"data bits 6", {6, 1, 0, 96}, kPort, 0, EV_INVALID_VALUE},
        {"stop bits 3", {8, 3, 0, 96}, kPort, 0, EV_INVALID_VALUE},
        {"parity 3", {8, 1, 3, 96}, kPort, 0, EV_INVALID_VALUE},
        {"baud code 100", {8, 1, 0, 100}, kPort, 0, EV_INVALID_VALUE},
        {"port 0", {8, 1, 0, 96}, 0, 0, EV_INVALID_VALUE},
        {"RTS mode 4", {8, 1, 0, 96}, kPort, 4, EV_INVALID_VALUE},
        {"port 70", {8, 1, 0, 96}, 70, 0, EV_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        // A fresh record per case means only the field under test differs from a valid open.
        TgtSerialRecord r{};
        r.u8Port = c.port;
        r.u32RTSControl = c.rts;
        TgtSerialSettings s = c.settings;
        EXPECT_EQ(TgtOpenSerial(&s, &r, &value), EC_PARAMETER) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    TgtSerialSettings s{8, 1, 0, 96};
    EXPECT_EQ(TgtOpenSerial(&s, nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
}

TEST_F(SerialTest, BaudCodesSetTheLineSpeed) {
    struct Case {
        u32 code, baud;
        u32 dataBits, stopBits, parity;
    } cases[] = {{96, 9600, 8, 1, 0}, {1, 110, 7, 2, 1}, {144, 14400, 8, 1, 2},
                 {288, 28800, 7, 1, 0}, {1152, 115200, 8, 2, 0}, {2304, 230400, 8, 1, 1}};
    for (const Case &c : cases) {
        TgtSerialSettings s{c.dataBits, c.stopBits, c.parity, c.code};
        ASSERT_EQ(TgtOpenSerial(&s, &record, &value), EC_NONE) << c.code << " value " << value;
        // This fetches the descriptor the library holds for the port, so the speed and flags can
        // be read back.
        const int fd = tgt::serial::DescriptorForTest(kPort);
        EXPECT_EQ(tgt::serial::GetLineSpeed(fd), c.baud);
        // A pseudo terminal always runs 8 bits without parity; the stop bits stick.
        struct termios tio {};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits == 2);
        ASSERT_EQ(TgtCloseSerial(&record, &value), EC_NONE);
    }
}

// Starts from flags that must all be cleared. Parity 1 sets PARENB with PARODD and parity 2 sets
// PARENB alone. CTS flow 1 or RTS mode 2 turns on CRTSCTS, and RTS mode 1 does not.
TEST(SerialSettings, LineFlags) {
    struct Case {
        TgtSerialSettings settings;
        u8 cts;
        u32 rts;
        tcflag_t set, clear;
    } cases[] = {
        {{8, 1, 0, 96}, 0, 0, CS8, CSTOPB | PARENB | CRTSCTS},
        {{7, 2, 1, 96}, 0, 1, CS7 | CSTOPB | PARENB | PARODD, CRTSCTS},
        {{8, 1, 2, 96}, 1, 0, CS8 | PARENB | CRTSCTS, PARODD | CSTOPB},
        {{8, 1, 0, 96}, 0, 2, CS8 | CRTSCTS, PARENB},
    };
    for (const Case &c : cases) {
        struct termios tio {};
        tio.c_cflag = PARODD | CSTOPB | CRTSCTS | CS5;
        tio.c_iflag = IXON | IXOFF;
        TgtSerialRecord r{};
        r.u8CTSFlow = c.cts;
        r.u32RTSControl = c.rts;
        tgt::serial::ApplySettings(c.settings, r, &tio);
        // Masking with CSIZE as well requires the size field to equal CS7 or CS8 exactly.
        EXPECT_EQ(tio.c_cflag & (c.set | CSIZE), c.set) << c.settings.u32DataBits << c.settings.u32Parity;
        EXPECT_EQ(tio.c_cflag & c.clear, 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u) << "no software flow control";
        EXPECT_EQ(tio.c_cc[VMIN], 0);
    }
}

TEST_F(SerialTest, OpenAndCloseFailures) {
    ASSERT_EQ(Open(), EC_NONE);
    // A second open of the same port fails with EBUSY, and closing twice gives EBADF.
    EXPECT_EQ(Open(), EC_SERIAL_OPEN) << "not shared";
    EXPECT_EQ(value, EBUSY);
    ASSERT_EQ(TgtCloseSerial(&record, &value), EC_NONE);
    EXPECT_EQ(TgtCloseSerial(&record, &value), EC_SERIAL_CLOSE);
    EXPECT_EQ(value, EBADF);

    u8 byte = 0;
    record.pu8Data = &byte;
    record.u32Length = 1;
    // With the port closed, both transfers pass back EBADF.
    EXPECT_EQ(TgtTransmitSerial(&record, &value), EC_SERIAL_TRANSMIT);
    EXPECT_EQ(value, EBADF);
    EXPECT_EQ(TgtReceiveSerial(&record, &value), EC_SERIAL_RECEIVE);
    EXPECT_EQ(value, EBADF);

    // A missing device path passes back the errno value ENOENT.
    tgt::serial::MapDeviceForTest(kPort, "/nonexistent/tty");
    EXPECT_EQ(Open(), EC_SERIAL_OPEN);
    EXPECT_EQ(value, ENOENT);
}

TEST_F(SerialTest, TransferChecks) {
    u8 byte = 0;
    struct Case {
        const char *what;
        bool data;
        u32 length;
        i16 value;
    } cases[] = {{"no data", false, 1, EV_PARAM_NULL}, {"length 0", true, 0, EV_INVALID_VALUE}};
    // These checks run on a port that was never opened, so data and length are checked before the
    // port state.
    for (const Case &c : cases) {
        record.pu8Data = c.data ? &byte : nullptr;
        record.u32Length = c.length;
        EXPECT_EQ(TgtTransmitSerial(&record, &value), EC_PARAMETER) << c.what;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(TgtReceiveSerial(&record, &value), EC_PARAMETER) << c.what;
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(TgtTransmitSerial(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(TgtReceiveSerial(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(TgtCloseSerial(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(TgtTransmitSerial(&record, nullptr), EC_ERROR_VALUE_NULL);
}

TEST_F(SerialTest, TransmitByBlockAndByByte) {
    ASSERT_EQ(Open(), EC_NONE);
    for (u16 byteDelay : {0, 1}) {
        // The NUL and 0xFF bytes show that data is sent as raw bytes.
        u8 data[] = {'h', 'e', 'l', 'l', 'o', 0, 0xFF};
        record.pu8Data = data;
        record.u32Length = sizeof data;
        record.u16TxByteDelay = byteDelay;
        ASSERT_EQ(TgtTransmitSerial(&record, &value), EC_NONE) << "byte delay " << byteDelay;
        EXPECT_EQ(record.u32Count, sizeof data);
        // Block mode leaves pu8Data alone, and byte mode advances it past everything sent.
        EXPECT_EQ(record.pu8Data, byteDelay ? data + sizeof data : data) << "byte mode advances the pointer";
        EXPECT_EQ(ReadMaster(sizeof data), std::string(reinterpret_cast<char *>(data), sizeof data));
    }
}

TEST_F(SerialTest, ReceiveByBlockAndByByte) {
    ASSERT_EQ(Open(), EC_NONE);
    for (u16 byteDelay : {0, 1}) {
        ASSERT_EQ(::write(master, "abcd", 4), 4);
        u8 data[8] = {};
        record.pu8Data = data;
        record.u32Length = 4;
        record.u16RxByteDelay = byteDelay;
        ASSERT_EQ(TgtReceiveSerial(&record, &value), EC_NONE) << "byte delay " << byteDelay;
        EXPECT_EQ(record.u32Count, 4u);
        EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
        // Room for 8 bytes but a length of 4 proves the receive stops at the length.
        EXPECT_EQ(data[4], 0) << "nothing past the length";

        // Fewer bytes than asked for: incomplete, with what did arrive counted.
        ASSERT_EQ(::write(master, "xy", 2), 2);
        std::memset(data, 0, sizeof data);
        record.pu8Data = data;
        // Only 2 of the 4 requested bytes arrive, so the receive reports EV_MESSAGE_INCOMPLETE and
        // counts the 2 bytes.
        EXPECT_EQ(TgtReceiveSerial(&record, &value), EC_SERIAL_RECEIVE);
        EXPECT_EQ(value, EV_MESSAGE_INCOMPLETE);
        EXPECT_EQ(record.u32Count, 2u);
        EXPECT_EQ(std::memcmp(data, "xy", 2), 0);
    }
}

// Scripted results of the write or read calls: a count of bytes moved, or
// -errno; the number of calls is recorded.
std::vector<ssize_t> gScript;
std::atomic<int> gCalls{0};

// Each call consumes the next script entry and counts as one call; past the end of the script
// every call fails with EIO. A positive entry is capped at the requested length.
ssize_t Scripted(std::size_t length) {
    const int call = gCalls++;
    const ssize_t r = call < static_cast<int>(gScript.size()) ? gScript[call] : -EIO;
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return std::min<ssize_t>(r, static_cast<ssize_t>(length));
}

// The descriptor, buffer and last argument are ignored, so no data actually moves.
ssize_t ScriptedWrite(int, const u8 *, std::size_t length, int) { return Scripted(length); }
ssize_t ScriptedRead(int, u8 *, std::size_t length, int) { return Scripted(length); }

TEST_F(SerialTest, RetriesFollowTheRecord) {
    ASSERT_EQ(Open(), EC_NONE);
    tgt::serial::SetIoForTest({&ScriptedWrite, &ScriptedRead});
    struct Case {
        const char *what;
        bool transmit;
        bool byBytes;
        u8 retries;
        std::vector<ssize_t> script;
        int calls;
        i16 code, value;
        u32 count;
    } cases[] = {
        {"block write fails twice, 1 retry", true, false, 1, {-EIO, -EIO}, 2, EC_SERIAL_TRANSMIT, EIO, 0},
        {"block write fails, then completes", true, false, 1, {-EIO, 6}, 2, EC_NONE, 0, 6},
        {"short block write, rest on retry", true, false, 2, {4, 2}, 2, EC_NONE, 0, 6},
        {"short block write, no retry", true, false, 0, {4}, 1, EC_SERIAL_TRANSMIT, EV_MESSAGE_INCOMPLETE, 4},
        {"byte writes fail, 2 retries", true, true, 2, {-EIO, -EIO, -EIO}, 3, EC_SERIAL_TRANSMIT, EIO, 0},
        {"byte writes resume after failure", true, true, 1, {1, 1, -EIO, 1, 1, 1, 1}, 7, EC_NONE, 0, 6},
        {"block read times out twice", false, false, 1, {0, 0}, 2, EC_SERIAL_RECEIVE, EV_MESSAGE_INCOMPLETE, 0},
        {"block read completes on retry", false, false, 1, {3, 3}, 2, EC_NONE, 0, 6},
        {"block read fails", false, false, 0, {-EIO}, 1, EC_SERIAL_RECEIVE, EIO, 0},
        {"byte read gets nothing", false, true, 0, {1, 0}, 2, EC_SERIAL_RECEIVE, EV_MESSAGE_INCOMPLETE, 1},
    };
    for (const Case &c : cases) {
        u8 data[6] = {1, 2, 3, 4, 5, 6};
        // Resetting the record clears the counters and options from the previous case; it does not
        // close the port opened above.
        record = TgtSerialRecord{};
        record.u8Port = kPort;
        record.pu8Data = data;
        record.u32Length = sizeof data;
        if (c.transmit) {
            record.u16TxByteDelay = c.byBytes ? 1 : 0;
            (c.byBytes ? record.u8ByteRetries : record.u8TxBlockRetries) = c.retries;
        } else {
            record.u16RxByteDelay = c.byBytes ? 1 : 0;
            (c.byBytes ? record.u8ByteRetries : record.u8RxBlockRetries) = c.retries;
        }
        gScript = c.script;
        gCalls = 0;
        const i16 code = c.transmit ? TgtTransmitSerial(&record, &value) : TgtReceiveSerial(&record, &value);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(gCalls, c.calls) << c.what;
        EXPECT_EQ(record.u32Count, c.count) << c.what;
    }
}

}  // namespace
