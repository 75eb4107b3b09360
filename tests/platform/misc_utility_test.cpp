/*
 * Tests the miscellaneous utility calls. The reboot call goes through a replaceable hook, so its
 * results can be scripted without rebooting. Product, version and input calls are checked
 * directly. The formatting helpers behind the version texts and the MAC address list take plain
 * inputs: a version struct, uname strings and a hand-built interface list. Only the last test of
 * each group touches the live machine, and only loosely.
 */
#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "file_temp_dir.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/misc/utility_internal.h"

namespace {

using tgt::misc::WindowsVersion;

// The real reboot must never run here (tests run as root): a refusing hook is
// in place from the moment this program is loaded, and each reboot test
// installs its own recorder on top.
int RefuseReboot() {
    // Fails in the usual form of -1 with errno set, so a reboot reached by accident reports EPERM
    // instead of rebooting.
    errno = EPERM;
    return -1;
}
// A namespace-scope constant is initialised before main, so the refusing hook is in place before
// any test runs; the returned previous hook is kept to check that one existed.
const tgt::misc::RebootFunction gInstalledAtLoad = tgt::misc::SetRebootHookForTest(&RefuseReboot);

// Scripted by each case: the call count, the return value and the errno the recording hook hands
// back.
int gRebootCalls = 0;
int gRebootResult = 0;
int gRebootErrno = 0;

// Sets errno before returning, so TgtReboot sees a failure exactly as it would from the real call.
int RecordReboot() {
    ++gRebootCalls;
    errno = gRebootErrno;
    return gRebootResult;
}

class RebootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook in place before (the refusing one) is saved and put back in TearDown, so no
        // test leaves the recorder behind.
        previous = tgt::misc::SetRebootHookForTest(&RecordReboot);
        gRebootCalls = 0;
    }
    void TearDown() override { tgt::misc::SetRebootHookForTest(previous); }
    tgt::misc::RebootFunction previous = nullptr;
};

TEST_F(RebootTest, RefusalsAndResultsGoThroughTheHook) {
    ASSERT_NE(gInstalledAtLoad, nullptr);
    // With a null value pointer the call returns before the hook, so the count stays 0.
    EXPECT_EQ(TgtReboot(nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(gRebootCalls, 0) << "a null value pointer does nothing";

    struct Case {
        int result, error;
        i16 code, value;
    } cases[] = {{-1, EPERM, EC_UTILITY_SYSTEM_REBOOT, EPERM}, {-1, EINVAL, EC_UTILITY_SYSTEM_REBOOT, EINVAL},
                 {0, 0, EC_NONE, 0}};
    for (const Case &c : cases) {
        gRebootResult = c.result;
        gRebootErrno = c.error;
        i16 value = 77;
        const int before = gRebootCalls;
        EXPECT_EQ(TgtReboot(&value), c.code);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(gRebootCalls, before + 1);
    }
}

TEST(Utility, ProductAndVersionTexts) {
    TgtProductRecord product{};
    i16 value = 5;
    // The null value pointer is checked first, then the null record, which is a parameter error
    // with EV_PARAM_NULL.
    EXPECT_EQ(TgtGetProductID(&product, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtGetProductID(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    ASSERT_EQ(TgtGetProductID(&product, &value), EC_NONE);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(product.u32ProductId, 101u);
    EXPECT_EQ(product.u32ProductSubId, 500u);
    // Each text is a fixed literal compared byte for byte, spelling included.
    EXPECT_STREQ(TgtGetVersion(), "1.00.002");
    EXPECT_STREQ(TgtGetBuildTime(), "Aug  2 2018 20:26:18");
    EXPECT_STREQ(TgtGetAddtionalLibraryVersion(), "Not Avilable");
}

TEST(Utility, GetChReadsStandardInput) {
    TempDir dir;
    const std::string path = dir.Write("input", "Az");
    // freopen points stdin at a file holding exactly "Az", so the third read meets end of file and
    // must return EOF.
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    EXPECT_EQ(TgtGetCh(), 'A');
    EXPECT_EQ(TgtGetCh(), 'z');
    EXPECT_EQ(TgtGetCh(), EOF);
}

TEST(Utility, WindowsVersionTexts) {
    // Each version struct must map to exactly this text, spacing included. Combinations the
    // formatter has no name for still give the build number and, where set, the bitness; the last
    // row gets the unavailable text.
    struct Case {
        WindowsVersion v;
        const char *text;
    } cases[] = {
        {{6, 1, 7601, 1, 0, 9, false}, "Microsoft Windows 7 Build 7601 64-bit"},
        {{6, 1, 7600, 3, 0, 0, false}, "Microsoft Windows Server 2008 R2 Build 7600 32-bit"},
        {{6, 0, 6002, 1, 0, 0, false}, "Microsoft Windows Vista Build 6002 32-bit"},
        {{6, 0, 6001, 2, 0, 6, false}, "Microsoft Windows Server 2008 Build 6001"},
        {{6, 2, 9200, 1, 0, 9, false}, "Microsoft Build 9200 64-bit"},
        {{10, 0, 19045, 1, 0, 9, false}, "Microsoft Build 19045 64-bit"},
        {{5, 2, 3790, 3, 0x0002, 9, true}, "Microsoft Windows Server 2003 R2 Enterprise x64 EditionBuild 3790"},
        {{5, 2, 3790, 3, 0x2000, 0, false}, "Microsoft Windows Storage Server 2003Standard EditionBuild 3790"},
        {{5, 2, 3790, 3, 0x8000, 0, false}, "Microsoft Windows Home ServerStandard EditionBuild 3790"},
        {{5, 2, 3790, 1, 0, 9, false}, "Microsoft Windows XP Professional x64 EditionBuild 3790"},
        {{5, 2, 3790, 3, 0x0080, 6, false}, "Microsoft Windows Server 2003 Datacenter Edition for Itanium-based SystemsBuild 3790"},
        {{5, 2, 3790, 3, 0x0002, 6, false}, "Microsoft Windows Server 2003 Enterprise Edition for Itanium-based SystemsBuild 3790"},
        {{5, 2, 3790, 3, 0, 6, false}, "Microsoft Windows Server 2003 Build 3790"},
        {{5, 2, 3790, 3, 0x0080, 9, false}, "Microsoft Windows Server 2003 Datacenter x64 EditionBuild 3790"},
        {{5, 2, 3790, 3, 0, 9, false}, "Microsoft Windows Server 2003 Standard x64 EditionBuild 3790"},
        {{5, 2, 3790, 3, 0x4000 | 0x0080, 0, false}, "Microsoft Windows Server 2003 Compute Cluster EditionBuild 3790"},
        {{5, 2, 3790, 3, 0x0080, 0, false}, "Microsoft Windows Server 2003 Datacenter EditionBuild 3790"},
        {{5, 2, 3790, 2, 0x0002, 0, false}, "Microsoft Windows Server 2003 Enterprise EditionBuild 3790"},
        {{5, 2, 3790, 3, 0x0400, 0, false}, "Microsoft Windows Server 2003 Web EditionBuild 3790"},
        {{5, 1, 2600, 1, 0x0200, 0, false}, "Microsoft Windows XP Home EditionBuild 2600"},
        {{5, 1, 2600, 1, 0, 0, false}, "Microsoft Windows XP ProfessionalBuild 2600"},
        {{5, 0, 2195, 1, 0, 0, false}, "Microsoft Windows 2000 ProfessionalBuild 2195"},
        {{5, 0, 2195, 3, 0x0080, 0, false}, "Microsoft Windows 2000 Datacenter ServerBuild 2195"},
        {{5, 0, 2195, 3, 0x0002, 0, false}, "Microsoft Windows 2000 Advanced ServerBuild 2195"},
        {{5, 0, 2195, 2, 0, 0, false}, "Microsoft Windows 2000 ServerBuild 2195"},
        {{4, 0, 1381, 1, 0, 0, false}, "Windows Version UnAvilable"},
    };
    // Comparison is as std::string, so the whole text must match, not a prefix.
    for (const Case &c : cases) EXPECT_EQ(tgt::misc::FormatWindowsVersion(c.v), c.text);
}

TEST(Utility, SystemVersionText) {
    // A release of 200 characters exceeds the room, so the output is cut: "Linux " (6) plus 93
    // release characters makes 99, and the machine is left out.
    const std::string longRelease(200, 'r');
    struct Case {
        const char *sysname, *release, *machine;
        std::string text;
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", "x86_64", "Linux 6.1.0-18-amd64 x86_64"},
        {"Linux", "", "aarch64", "Linux aarch64"},
        {nullptr, nullptr, nullptr, "Version UnAvilable"},
        {"Linux", longRelease.c_str(), "x86_64", "Linux " + std::string(93, 'r')},
    };
    for (const Case &c : cases) {
        char text[tgt::misc::kVersionTextRoom];
        tgt::misc::FormatUnameVersion(c.sysname, c.release, c.machine, text);
        EXPECT_EQ(std::string(text), c.text);
    }

    struct utsname u {};
    // The live text must begin with the kernel's sysname (rfind at position 0 is a prefix test)
    // and stay under 100 characters.
    ASSERT_EQ(::uname(&u), 0);
    const std::string text = TgtGetOSVersion();
    EXPECT_EQ(text.rfind(u.sysname, 0), 0u) << text;
    EXPECT_LT(text.size(), 100u);
    // Two calls must return equal text.
    EXPECT_EQ(TgtGetOSVersion(), TgtGetOSVersion()) << "one static text";
}

// Builds an interface list the way getifaddrs lays it out.
class Interfaces {
public:
    // sll_halen records the full length given, but at most sizeof sll_addr octets are copied. Each
    // sockaddr lives in a deque so the pointer stored in the ifaddrs entry stays valid as entries
    // are added.
    Interfaces &Packet(const char *name, unsigned flags, std::vector<u8> address) {
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_halen = static_cast<unsigned char>(address.size());
        std::memcpy(ll.sll_addr, address.data(), std::min<std::size_t>(address.size(), sizeof ll.sll_addr));
        packets_.push_back(ll);
        return Link(name, flags, reinterpret_cast<sockaddr *>(&packets_.back()));
    }
    // An IPv4 entry with no link address, as getifaddrs also lists per interface.
    Interfaces &Inet(const char *name) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        inets_.push_back(in);
        return Link(name, IFF_UP, reinterpret_cast<sockaddr *>(&inets_.back()));
    }
    // ifa_addr is null, an entry the list builder must skip without reading an address.
    Interfaces &NoAddress(const char *name) { return Link(name, IFF_UP, nullptr); }
    // Links the entries only now, since deque elements do not move; the last ifa_next stays null
    // from value-initialisation. Call it after all entries are added.
    const ifaddrs *Head() {
        for (std::size_t i = 0; i + 1 < list_.size(); ++i) list_[i].ifa_next = &list_[i + 1];
        return list_.empty() ? nullptr : &list_.front();
    }

private:
    Interfaces &Link(const char *name, unsigned flags, sockaddr *addr) {
        ifaddrs i{};
        // The name pointer is stored, not copied, so the caller must keep the string alive for the
        // list's life (see names below).
        i.ifa_name = const_cast<char *>(name);
        i.ifa_flags = flags;
        i.ifa_addr = addr;
        list_.push_back(i);
        return *this;
    }
    std::deque<ifaddrs> list_;
    std::deque<sockaddr_ll> packets_;
    std::deque<sockaddr_in> inets_;
};

// Only eth0 and wlan0 count: loopback is left out, as are the entries without a link address and
// sit0 with its 4-octet address. wlan0 counts though its flags are 0.
TEST(Utility, MacAddressesFromInterfaces) {
    Interfaces ifs;
    ifs.Packet("lo", IFF_UP | IFF_LOOPBACK, {0, 0, 0, 0, 0, 0})
        .Packet("eth0", IFF_UP, {0x02, 0xfc, 0, 0, 0, 1})
        .Inet("eth0")
        .NoAddress("tun0")
        .Packet("sit0", 0, {10, 0, 0, 1})
        .Packet("wlan0", 0, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
    TgtMacAddressList list;
    // Filling with 0x55 means any count not written by the call would show as a stale value.
    std::memset(&list, 0x55, sizeof list);
    i16 value = 0;
    ASSERT_EQ(tgt::misc::FillMacAddressList(ifs.Head(), &list, &value), EC_NONE);
    ASSERT_EQ(list.u32Count, 2u);
    const u8 eth0[6] = {0x02, 0xfc, 0, 0, 0, 1}, wlan0[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(std::memcmp(list.au8MacAddress[0], eth0, 6), 0);
    EXPECT_EQ(std::memcmp(list.au8MacAddress[1], wlan0, 6), 0);

    Interfaces onlyLoopback;
    onlyLoopback.Packet("lo", IFF_LOOPBACK, {0, 0, 0, 0, 0, 0});
    // With no usable adapter the call fails with EV_MAC_ADDRESS_NOT_AVAILABLE and still resets the
    // count to 0.
    EXPECT_EQ(tgt::misc::FillMacAddressList(onlyLoopback.Head(), &list, &value), EC_UTILITY_GET_MAC_ADDRESS);
    EXPECT_EQ(value, EV_MAC_ADDRESS_NOT_AVAILABLE);
    EXPECT_EQ(list.u32Count, 0u);

    // More adapters than entries: the first ones, and the list says it was cut.
    Interfaces many;
    // Holds the names whose pointers the interface entries keep.
    std::deque<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("eth" + std::to_string(i));
        many.Packet(names.back().c_str(), IFF_UP, {0, 0, 0, 0, 0, static_cast<u8>(i)});
    }
    // With 30 adapters the list fills to TGT_MAC_ADDRESS_MAX in list order and the call still
    // reports EV_MAX_LIMIT. The last octet of entry i is i, so the final entry ends in
    // TGT_MAC_ADDRESS_MAX - 1.
    EXPECT_EQ(tgt::misc::FillMacAddressList(many.Head(), &list, &value), EC_UTILITY_GET_MAC_ADDRESS);
    EXPECT_EQ(value, EV_MAX_LIMIT);
    ASSERT_EQ(list.u32Count, static_cast<u32>(TGT_MAC_ADDRESS_MAX));
    EXPECT_EQ(list.au8MacAddress[TGT_MAC_ADDRESS_MAX - 1][5], TGT_MAC_ADDRESS_MAX - 1);
}

TEST(Utility, MacAddressesOfThisMachine) {
    i16 value = 0;
    // Both pointers null gives the value-pointer error first, as in the other calls.
    EXPECT_EQ(TgtGetMACAddress(nullptr, nullptr), EC_ERROR_VALUE_NULL);
    EXPECT_EQ(TgtGetMACAddress(nullptr, &value), EC_PARAMETER);
    EXPECT_EQ(value, EV_PARAM_NULL);
    TgtMacAddressList list{};
    const i16 code = TgtGetMACAddress(&list, &value);
    // A machine may have no adapter besides loopback (a bare namespace).
    if (code == EC_NONE) {
        EXPECT_GE(list.u32Count, 1u);
        EXPECT_LE(list.u32Count, static_cast<u32>(TGT_MAC_ADDRESS_MAX));
    } else {
        EXPECT_EQ(code, EC_UTILITY_GET_MAC_ADDRESS);
    }
}

}  // namespace
