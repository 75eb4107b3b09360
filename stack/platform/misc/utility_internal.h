// Internal parts of the utilities: the reboot seam, the MAC list builder and
// the version formatters.
#pragma once

#include <ifaddrs.h>

#include <cstddef>
#include <string>

#include "kalvor/tgt_misc.h"

namespace tgt::misc {

// The call that restarts the machine: 0 or -1 with errno. Tests install a
// recorder so the real one never runs; returns the hook it replaced.
using RebootFunction = int (*)();
RebootFunction SetRebootHookForTest(RebootFunction hook);

// Fills the list from an interface list as getifaddrs gives it.
i16 FillMacAddressList(const struct ifaddrs *interfaces, TgtMacAddressList *psList, i16 *pi16ErrorValue);

// What the system reports of a Windows version.
struct WindowsVersion {
    u32 major = 0;
    u32 minor = 0;
    u32 build = 0;
    u8 productType = 1;      // 1 workstation, 2 domain controller, 3 server
    u16 suiteMask = 0;
    u16 architecture = 0;    // 0 x86, 6 Itanium, 9 x64
    bool serverR2 = false;   // the R2 release of Server 2003
};

// Product type, suite and architecture numbers as the system gives them.
enum : u16 {
    kWorkstation = 1,
    kSuiteEnterprise = 0x0002,
    kSuiteDatacenter = 0x0080,
    kSuitePersonal = 0x0200,
    kSuiteBlade = 0x0400,
    kSuiteStorageServer = 0x2000,
    kSuiteComputeServer = 0x4000,
    kSuiteHomeServer = 0x8000,
    kArchitectureX86 = 0,
    kArchitectureItanium = 6,
    kArchitectureX64 = 9,
};

// The version text of a Windows system, at most 99 characters.
std::string FormatWindowsVersion(const WindowsVersion &v);

// The version text of this system from uname's fields, at most 99 characters
// and a terminator, into room of its own (the exported text is made on
// first use, which must need no memory).
constexpr std::size_t kVersionTextRoom = 100;
void FormatUnameVersion(const char *sysname, const char *release, const char *machine,
                        char (&text)[kVersionTextRoom]);

}  // namespace tgt::misc
