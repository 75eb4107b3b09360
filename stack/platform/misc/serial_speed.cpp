// Line speed through termios2, which takes any rate. This file sees only the
// kernel's termios definitions, which clash with the C library's.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "platform/misc/serial_internal.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace tgt::serial {

int SetLineSpeed(int fd, u32 baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio);
}

u32 GetLineSpeed(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

}  // namespace tgt::serial
