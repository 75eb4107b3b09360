// Serial ports: transmit and receive, by block or byte by byte, with the
// record's delays and retries.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/misc/serial_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Total time-out of a transfer: 50 ms per byte plus 10 ms; reads also end
// after 50 ms without a byte once one has arrived.
constexpr int kPerByteMs = 50;
constexpr int kExtraMs = 10;
constexpr int kIntervalMs = 50;

// The total is capped at one hour so the int conversion cannot overflow on a huge length; 4 bytes
// give 4 * 50 + 10 = 210 ms, and one byte gives 60 ms.
int TimeoutFor(std::size_t bytes) {
    const std::size_t ms = bytes * kPerByteMs + kExtraMs;
    return ms > 3600000 ? 3600000 : static_cast<int>(ms);
}

// Milliseconds are truncated and clamped at zero, so under a millisecond left counts as none and
// poll is never handed a negative, endless wait.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void Pause(u16 ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Each write waits for writability under one overall deadline; the result is the bytes written,
// short on time-out, and -1 only when poll or write fails before any byte has gone.
ssize_t WriteBlock(int fd, const u8 *data, std::size_t length, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < length) {
        const int left = MsLeft(deadline);
        if (left == 0) break;
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done ? static_cast<ssize_t>(done) : -1;
        if (r == 0) break;
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            // The descriptor is non-blocking, so write may still refuse after poll reported ready;
            // the loop polls again with the time that remains.
            if (errno == EAGAIN || errno == EINTR) continue;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Once a byte has arrived, each wait is cut to kIntervalMs: with 10 bytes asked (510 ms total) and
// 3 received, 50 ms of silence returns 3.
ssize_t ReadBlock(int fd, u8 *data, std::size_t length, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < length) {
        int left = MsLeft(deadline);
        if (done > 0 && left > kIntervalMs) left = kIntervalMs;
        if (left == 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done ? static_cast<ssize_t>(done) : -1;
        if (r == 0) break;
        const ssize_t n = ::read(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        if (n == 0) break;  // hung up
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

i16 Fail(i16 *value, i16 code, i16 ev) {
    *value = ev;
    return code;
}

// Outcome of one attempt: 0 when all bytes moved, else code and value.
struct Outcome {
    i16 code = EC_NONE;
    i16 value = EV_NONE;
};

// Block mode: the remaining bytes in one call per attempt.
template <typename Call>
Outcome ByBlock(TgtSerialRecord *r, i16 failCode, u8 retries, u16 retryDelay, Call call) {
    Outcome out;
    for (unsigned attempt = 0;; ++attempt) {
        const std::size_t rest = r->u32Length - r->u32Count;
        errno = 0;
        const ssize_t n = call(r->pu8Data + r->u32Count, rest);
        if (n > 0) r->u32Count += static_cast<u32>(n);
        // A negative result reports the call's errno; a short or empty one reports
        // EV_MESSAGE_INCOMPLETE.
        if (n < 0) out = {failCode, static_cast<i16>(errno)};
        else if (r->u32Count == r->u32Length) return {};
        else out = {failCode, EV_MESSAGE_INCOMPLETE};
        if (attempt >= retries) return out;
        Pause(retryDelay);
    }
}

// Byte mode: one byte per call, pu8Data advancing, a pause after each byte.
template <typename Call>
Outcome ByByte(TgtSerialRecord *r, i16 failCode, u8 retries, u16 byteDelay, u16 retryDelay, Call call) {
    Outcome out;
    for (unsigned attempt = 0;; ++attempt) {
        while (r->u32Count < r->u32Length) {
            errno = 0;
            const ssize_t n = call(r->pu8Data, 1);
            if (n != 1) {
                out = {failCode, n < 0 ? static_cast<i16>(errno) : static_cast<i16>(EV_MESSAGE_INCOMPLETE)};
                break;
            }
            r->u32Count++;
            r->pu8Data++;
            Pause(byteDelay);
        }
        if (r->u32Count == r->u32Length) return {};
        if (attempt >= retries) return out;
        Pause(retryDelay);
    }
}

// Port 0 passes here, but open never fills that slot, so a transfer on it ends in EBADF.
i16 CheckTransfer(TgtSerialRecord *r, i16 *value) {
    if (!r || !r->pu8Data) return Fail(value, EC_PARAMETER, EV_PARAM_NULL);
    if (r->u32Length == 0) return Fail(value, EC_PARAMETER, EV_INVALID_VALUE);
    if (r->u8Port >= TGT_SERIAL_MAX_PORTS) return Fail(value, EC_PARAMETER, EV_OUT_OF_RANGE);
    return EC_NONE;
}

}  // namespace

namespace tgt::serial {

SerialIo DefaultIo() { return SerialIo{&WriteBlock, &ReadBlock}; }

}  // namespace tgt::serial

i16 TgtTransmitSerial(TgtSerialRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (i16 rc = CheckTransfer(psRecord, pi16ErrorValue)) return rc;
    auto port = tgt::serial::FindPort(psRecord->u8Port);
    if (!port) return Fail(pi16ErrorValue, EC_SERIAL_TRANSMIT, static_cast<i16>(EBADF));
    // The seam is copied under the table lock, which is not held during the transfer.
    const tgt::serial::SerialIo io = tgt::serial::CurrentIo();

    // Close takes this same lock before closing and sets fd to -1, so the descriptor stays open
    // for the whole transfer and a close that won the race is seen here.
    std::lock_guard<std::mutex> lock(port->tx);
    if (port->fd < 0) return Fail(pi16ErrorValue, EC_SERIAL_TRANSMIT, static_cast<i16>(EBADF));
    const int fd = port->fd;
    // Reset so that u32Count reports the bytes moved even when the transfer fails.
    psRecord->u32Count = 0;
    Pause(psRecord->u16TxPreDelay);
    if (port->rtsToggle) {
        int line = TIOCM_RTS;
        ::ioctl(fd, TIOCMBIS, &line);
    }
    auto call = [&](const u8 *data, std::size_t n) { return io.write(fd, data, n, TimeoutFor(n)); };
    // A zero byte delay selects block mode; byte mode uses one retry count shared with receive.
    const Outcome out =
        psRecord->u16TxByteDelay == 0
            ? ByBlock(psRecord, EC_SERIAL_TRANSMIT, psRecord->u8TxBlockRetries, psRecord->u16TxBlockRetryDelay, call)
            : ByByte(psRecord, EC_SERIAL_TRANSMIT, psRecord->u8ByteRetries, psRecord->u16TxByteDelay,
                     psRecord->u16TxByteRetryDelay, call);
    // tcdrain waits until the output has left the line, so RTS drops only after the last byte.
    if (port->rtsToggle) {
        ::tcdrain(fd);
        int line = TIOCM_RTS;
        ::ioctl(fd, TIOCMBIC, &line);
    }
    // The done delay follows only a success; the end delay follows either outcome.
    if (out.code == EC_NONE) Pause(psRecord->u16TxDoneDelay);
    Pause(psRecord->u16TxEndDelay);
    *pi16ErrorValue = out.value;
    return out.code;
}

i16 TgtReceiveSerial(TgtSerialRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (i16 rc = CheckTransfer(psRecord, pi16ErrorValue)) return rc;
    auto port = tgt::serial::FindPort(psRecord->u8Port);
    if (!port) return Fail(pi16ErrorValue, EC_SERIAL_RECEIVE, static_cast<i16>(EBADF));
    const tgt::serial::SerialIo io = tgt::serial::CurrentIo();

    // Receive has its own lock, so one port can transmit and receive at the same time.
    std::lock_guard<std::mutex> lock(port->rx);
    if (port->fd < 0) return Fail(pi16ErrorValue, EC_SERIAL_RECEIVE, static_cast<i16>(EBADF));
    const int fd = port->fd;
    psRecord->u32Count = 0;
    Pause(psRecord->u16RxPreDelay);
    auto call = [&](u8 *data, std::size_t n) { return io.read(fd, data, n, TimeoutFor(n)); };
    const Outcome out =
        psRecord->u16RxByteDelay == 0
            ? ByBlock(psRecord, EC_SERIAL_RECEIVE, psRecord->u8RxBlockRetries, psRecord->u16RxBlockRetryDelay, call)
            : ByByte(psRecord, EC_SERIAL_RECEIVE, psRecord->u8ByteRetries, psRecord->u16RxByteDelay,
                     psRecord->u16RxByteRetryDelay, call);
    // The end delay runs whether the receive succeeded or not.
    Pause(psRecord->u16RxEndDelay);
    *pi16ErrorValue = out.value;
    return out.code;
}
