// Serial ports: the process-wide port table, open and close.
//
// Locks: gPortsMutex guards the table, the device map and the I/O seam; it is
// held only to look up or change an entry, never during a transfer.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/misc/serial_internal.h"

namespace {

std::mutex gPortsMutex;
std::array<std::shared_ptr<tgt::serial::Port>, TGT_SERIAL_MAX_PORTS> gPorts;
std::array<std::string, TGT_SERIAL_MAX_PORTS> gDeviceMap;  // test mappings
tgt::serial::SerialIo gIo = tgt::serial::DefaultIo();

i16 Fail(i16 *value, i16 code, i16 ev) {
    *value = ev;
    return code;
}

// Sets or clears one modem line. Devices without modem lines (pseudo
// terminals, some adapters) refuse this; the port still works.
void SetModemLine(int fd, int line, bool on) {
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

// Applies the settings; 0 or an errno.
int Configure(int fd, const TgtSerialSettings &s, const TgtSerialRecord &r, u32 baud) {
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) return errno;
    tgt::serial::ApplySettings(s, r, &tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
    if (tgt::serial::SetLineSpeed(fd, baud) != 0) return errno;
    SetModemLine(fd, TIOCM_DTR, r.u32DTRControl != 0);
    if (r.u32RTSControl != 2) SetModemLine(fd, TIOCM_RTS, r.u32RTSControl == 1);
    return 0;
}

}  // namespace

namespace tgt::serial {

void ApplySettings(const TgtSerialSettings &s, const TgtSerialRecord &r, struct termios *tio) {
    ::cfmakeraw(tio);
    tio->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio->c_cflag |= CLOCAL | CREAD;
    tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio->c_cflag |= s.u32DataBits == 7 ? CS7 : CS8;
    if (s.u32StopBits == 2) tio->c_cflag |= CSTOPB;
    if (s.u32Parity == 1) tio->c_cflag |= PARENB | PARODD;
    if (s.u32Parity == 2) tio->c_cflag |= PARENB;
    // termios has one switch for both hardware handshakes.
    if ((r.u8CTSFlow & 1) || r.u32RTSControl == 2) tio->c_cflag |= CRTSCTS;
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
    // A plain rate here: the exact one follows through termios2, and a custom
    // rate left from an earlier use would make tcsetattr fail.
    ::cfsetspeed(tio, B9600);
}

u32 BaudOfCode(u32 code) {
    static constexpr struct { u32 code, baud; } kRates[] = {
        {1, 110},     {3, 300},     {12, 1200},   {24, 2400},   {48, 4800},
        {96, 9600},   {144, 14400}, {192, 19200}, {288, 28800}, {384, 38400},
        {576, 57600}, {1152, 115200}, {2304, 230400},
    };
    for (const auto &r : kRates)
        if (r.code == code) return r.baud;
    return 0;
}

std::string DeviceName(u8 port) {
    {
        std::lock_guard<std::mutex> lock(gPortsMutex);
        if (port < TGT_SERIAL_MAX_PORTS && !gDeviceMap[port].empty()) return gDeviceMap[port];
    }
    return "/dev/ttyS" + std::to_string(static_cast<int>(port) - 1);
}

void MapDeviceForTest(u8 port, const std::string &path) {
    std::lock_guard<std::mutex> lock(gPortsMutex);
    if (port < TGT_SERIAL_MAX_PORTS) gDeviceMap[port] = path;
}

void SetIoForTest(const SerialIo &io) {
    std::lock_guard<std::mutex> lock(gPortsMutex);
    gIo = io;
}

SerialIo CurrentIo() {
    std::lock_guard<std::mutex> lock(gPortsMutex);
    return gIo;
}

std::shared_ptr<Port> FindPort(u8 port) {
    if (port >= TGT_SERIAL_MAX_PORTS) return nullptr;
    std::lock_guard<std::mutex> lock(gPortsMutex);
    return gPorts[port];
}

int DescriptorForTest(u8 port) {
    auto p = FindPort(port);
    return p ? p->fd : -1;
}

}  // namespace tgt::serial

i16 TgtOpenSerial(TgtSerialSettings *psSettings, TgtSerialRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psSettings || !psRecord) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    const u32 baud = tgt::serial::BaudOfCode(psSettings->u32BaudCode);
    if ((psSettings->u32DataBits != 7 && psSettings->u32DataBits != 8) ||
        (psSettings->u32StopBits != 1 && psSettings->u32StopBits != 2) || psSettings->u32Parity > 2 ||
        baud == 0 || psRecord->u32RTSControl > 3 || psRecord->u32DTRControl > 3 || psRecord->u8Port == 0)
        return Fail(pi16ErrorValue, EC_PARAMETER, EV_INVALID_VALUE);
    if (psRecord->u8Port >= TGT_SERIAL_MAX_PORTS) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);

    const u8 number = psRecord->u8Port;
    // What the open needs is had before the device is touched, so a want of
    // memory leaves nothing to undo.
    std::string device;
    std::shared_ptr<tgt::serial::Port> port;
    try {
        device = tgt::serial::DeviceName(number);
        port = std::make_shared<tgt::serial::Port>();
    } catch (const std::bad_alloc &) {
        return Fail(pi16ErrorValue, EC_MEMORY, EV_OUT_OF_MEMORY);
    }
    std::lock_guard<std::mutex> lock(gPortsMutex);
    if (gPorts[number]) return Fail(pi16ErrorValue, EC_SERIAL_OPEN, static_cast<i16>(EBUSY));
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(pi16ErrorValue, EC_SERIAL_OPEN, static_cast<i16>(errno));
    ::ioctl(fd, TIOCEXCL);  // not shared with other processes
    if (int err = Configure(fd, *psSettings, *psRecord, baud)) {
        ::close(fd);
        return Fail(pi16ErrorValue, EC_SERIAL_OPEN, static_cast<i16>(err));
    }
    ::tcflush(fd, TCIOFLUSH);
    port->fd = fd;
    port->rtsToggle = psRecord->u32RTSControl == 3;
    gPorts[number] = port;
    return EC_NONE;
}

i16 TgtCloseSerial(TgtSerialRecord *psRecord, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psRecord) return Fail(pi16ErrorValue, EC_PARAMETER, EV_PARAM_NULL);
    if (psRecord->u8Port >= TGT_SERIAL_MAX_PORTS) return Fail(pi16ErrorValue, EC_PARAMETER, EV_OUT_OF_RANGE);

    std::shared_ptr<tgt::serial::Port> port;
    {
        std::lock_guard<std::mutex> lock(gPortsMutex);
        port = std::move(gPorts[psRecord->u8Port]);
    }
    if (!port) return Fail(pi16ErrorValue, EC_SERIAL_CLOSE, static_cast<i16>(EBADF));
    // A transfer in progress finishes (its time-outs bound it) before the
    // descriptor goes away, so no other file can be hit through a reused one.
    std::lock_guard<std::mutex> txLock(port->tx);
    std::lock_guard<std::mutex> rxLock(port->rx);
    ::tcflush(port->fd, TCIOFLUSH);
    ::ioctl(port->fd, TIOCNXCL);  // the device may stay open elsewhere
    const int rc = ::close(port->fd);
    port->fd = -1;
    // close() releases the descriptor even when it reports an error.
    if (rc != 0) return Fail(pi16ErrorValue, EC_SERIAL_CLOSE, static_cast<i16>(errno));
    return EC_NONE;
}
