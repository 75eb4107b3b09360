// Version texts: the running system's from uname, and the Windows texts as a
// formatter over a version record.
#include <sys/utsname.h>

#include <cstdio>

#include "kalvor/tgt_misc.h"
#include "platform/misc/utility_internal.h"

namespace {

// Limit on the length of a Windows version text; Cut enforces it.
constexpr std::size_t kMaxText = 99;

std::string Cut(std::string s) {
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

// Suite flags decide the edition in a fixed order: on Itanium only Datacenter or Enterprise, with
// an empty text otherwise. On x64 the default is Standard. Elsewhere Compute Cluster is tested
// before Datacenter, Enterprise and Web.
std::string Server2003Edition(const tgt::misc::WindowsVersion &v) {
    using namespace tgt::misc;
    const bool datacenter = v.suiteMask & kSuiteDatacenter;
    const bool enterprise = v.suiteMask & kSuiteEnterprise;
    if (v.architecture == kArchitectureItanium) {
        if (datacenter) return "Datacenter Edition for Itanium-based Systems";
        if (enterprise) return "Enterprise Edition for Itanium-based Systems";
        return "";
    }
    if (v.architecture == kArchitectureX64) {
        if (datacenter) return "Datacenter x64 Edition";
        if (enterprise) return "Enterprise x64 Edition";
        return "Standard x64 Edition";
    }
    if (v.suiteMask & kSuiteComputeServer) return "Compute Cluster Edition";
    if (datacenter) return "Datacenter Edition";
    if (enterprise) return "Enterprise Edition";
    if (v.suiteMask & kSuiteBlade) return "Web Edition";
    return "Standard Edition";
}

}  // namespace

namespace tgt::misc {

std::string FormatWindowsVersion(const WindowsVersion &v) {
    // Versions below 5 get only this text, with no build number.
    if (v.major < 5) return "Windows Version UnAvilable";
    const bool workstation = v.productType == kWorkstation;
    std::string s = "Microsoft ";
    // A major of 6 with a minor other than 0 or 1, or any major above 6, adds no product name, and
    // the text goes straight on to the build.
    if (v.major == 6) {
        if (v.minor == 0) s += workstation ? "Windows Vista " : "Windows Server 2008 ";
        else if (v.minor == 1) s += workstation ? "Windows 7 " : "Windows Server 2008 R2 ";
    } else if (v.major == 5 && v.minor == 2) {
        if (v.serverR2) s += "Windows Server 2003 R2 ";
        else if (v.suiteMask & kSuiteStorageServer) s += "Windows Storage Server 2003";
        else if (v.suiteMask & kSuiteHomeServer) s += "Windows Home Server";
        else if (workstation && v.architecture == kArchitectureX64) s += "Windows XP Professional x64 Edition";
        else s += "Windows Server 2003 ";
        if (!workstation) s += Server2003Edition(v);
    } else if (v.major == 5 && v.minor == 1) {
        s += "Windows XP ";
        s += (v.suiteMask & kSuitePersonal) ? "Home Edition" : "Professional";
    } else if (v.major == 5 && v.minor == 0) {
        s += "Windows 2000 ";
        if (workstation) s += "Professional";
        else if (v.suiteMask & kSuiteDatacenter) s += "Datacenter Server";
        else if (v.suiteMask & kSuiteEnterprise) s += "Advanced Server";
        else s += "Server";
    }
    // For example, major 6, minor 1, a workstation, x64 and build 7601 give "Microsoft Windows 7
    // Build 7601 64-bit".
    s += "Build " + std::to_string(v.build);
    // The bitness is appended only for majors above 5.
    if (v.major > 5) {
        if (v.architecture == kArchitectureX64) s += " 64-bit";
        else if (v.architecture == kArchitectureX86) s += " 32-bit";
    }
    return Cut(std::move(s));
}

void FormatUnameVersion(const char *sysname, const char *release, const char *machine,
                        char (&text)[kVersionTextRoom]) {
    // A null or empty system name means uname gave nothing, so the text says so.
    if (!sysname || !*sysname) {
        std::snprintf(text, sizeof text, "%s", "Version UnAvilable");
        return;
    }
    // snprintf cuts at the room's end, as Cut does.
    const bool hasRelease = release && *release;
    const bool hasMachine = machine && *machine;
    // A missing release or machine drops its text and the space before it. For example, "Linux"
    // with no release and machine "x86_64" gives "Linux x86_64".
    std::snprintf(text, sizeof text, "%s%s%s%s%s", sysname, hasRelease ? " " : "", hasRelease ? release : "",
                  hasMachine ? " " : "", hasMachine ? machine : "");
}

}  // namespace tgt::misc

namespace {

struct VersionText {
    char text[tgt::misc::kVersionTextRoom];
    VersionText() {
        struct utsname u {};
        // When uname fails, the null arguments lead to the unavailable text.
        if (::uname(&u) != 0) tgt::misc::FormatUnameVersion(nullptr, nullptr, nullptr, text);
        else tgt::misc::FormatUnameVersion(u.sysname, u.release, u.machine, text);
    }
};

}  // namespace

const char *TgtGetOSVersion(void) {
    // Made once, in place; the text stays valid for the life of the process.
    static const VersionText version;
    // The static is built on the first call, and C++ makes that initialization happen once even
    // when threads race to it.
    return version.text;
}
