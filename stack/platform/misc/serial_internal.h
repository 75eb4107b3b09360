// Internal parts of the serial ports: line speed, device names and the I/O
// seam that tests replace.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "kalvor/tgt_misc.h"

struct termios;

namespace tgt::serial {

// Raw mode with the settings' data bits, stop bits, parity and handshake.
void ApplySettings(const TgtSerialSettings &s, const TgtSerialRecord &r, struct termios *tio);

// Baud rate of a baud code (rate / 100, 110 baud: 1); 0 for an unknown code.
u32 BaudOfCode(u32 code);

// Any rate, standard or not (14400, 28800), on both directions.
// 0 or -1 with errno, like ioctl.
int SetLineSpeed(int fd, u32 baud);
// The output rate the line runs at, 0 when it cannot be read.
u32 GetLineSpeed(int fd);

// The device of COMn: /dev/ttyS(n-1), unless a test mapped the port elsewhere.
std::string DeviceName(u8 port);
void MapDeviceForTest(u8 port, const std::string &path);  // empty path: unmap

// One block transfer with a total time-out in ms (reads also end when the
// line stays quiet for the interval time-out after the first byte). Returns
// the bytes moved (0 on time-out) or -1 with errno.
struct SerialIo {
    ssize_t (*write)(int fd, const u8 *data, std::size_t length, int timeoutMs);
    ssize_t (*read)(int fd, u8 *data, std::size_t length, int timeoutMs);
};
SerialIo DefaultIo();
void SetIoForTest(const SerialIo &io);  // DefaultIo() restores

// The descriptor of an open port, -1 when closed (tests inspect the line).
int DescriptorForTest(u8 port);

// An open port. Transmit and receive each hold their own mutex for the whole
// transfer, so one thread can send while another receives; close takes both.
struct Port {
    int fd = -1;
    bool rtsToggle = false;  // RTS raised only while transmitting
    std::mutex tx;
    std::mutex rx;
};

// The open port of a number, null when closed or out of range.
std::shared_ptr<Port> FindPort(u8 port);
SerialIo CurrentIo();

}  // namespace tgt::serial
