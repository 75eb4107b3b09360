// Small utilities: product numbers, version texts, a character from standard
// input, the MAC addresses of the adapters, and the reboot.
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_misc.h"
#include "platform/misc/utility_internal.h"

namespace {

// Returns -1 with errno when reboot is refused, for instance without the reboot privilege; on
// success it does not return.
int RealReboot() {
    ::sync();  // nothing written so far is lost
    return ::reboot(RB_AUTOBOOT);
}

// Atomic, so a test swapping the hook does not race a concurrent reboot.
std::atomic<tgt::misc::RebootFunction> gReboot{&RealReboot};

}  // namespace

namespace tgt::misc {

// Returns the previous hook so a test can restore it.
RebootFunction SetRebootHookForTest(RebootFunction hook) { return gReboot.exchange(hook); }

// Only link-layer entries are taken, skipping loopback and addresses that are not 6 bytes long; on
// success the error value is left as the caller set it.
i16 FillMacAddressList(const struct ifaddrs *interfaces, TgtMacAddressList *psList, i16 *pi16ErrorValue) {
    psList->u32Count = 0;
    bool more = false;
    for (const struct ifaddrs *i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        if (i->ifa_flags & IFF_LOOPBACK) continue;
        const auto *ll = reinterpret_cast<const struct sockaddr_ll *>(i->ifa_addr);
        if (ll->sll_halen != 6) continue;  // not an Ethernet-style address
        // The limit is hit only when one more adapter qualifies, and the list then still holds the
        // first ones found.
        if (psList->u32Count == TGT_MAC_ADDRESS_MAX) {
            more = true;
            break;
        }
        std::memcpy(psList->au8MacAddress[psList->u32Count++], ll->sll_addr, 6);
    }
    if (more) {
        *pi16ErrorValue = EV_MAX_LIMIT;
        return EC_UTILITY_GET_MAC_ADDRESS;
    }
    if (psList->u32Count == 0) {
        *pi16ErrorValue = EV_MAC_ADDRESS_NOT_AVAILABLE;
        return EC_UTILITY_GET_MAC_ADDRESS;
    }
    return EC_NONE;
}

}  // namespace tgt::misc

i16 TgtGetProductID(TgtProductRecord *psProduct, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psProduct) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    psProduct->u32ProductId = 101;
    psProduct->u32ProductSubId = 500;
    return EC_NONE;
}

const char *TgtGetVersion(void) { return "1.00.002"; }

const char *TgtGetBuildTime(void) { return "Aug  2 2018 20:26:18"; }

const char *TgtGetAddtionalLibraryVersion(void) { return "Not Avilable"; }

// Returns EOF at end of input or on error.
i32 TgtGetCh(void) { return std::getchar(); }

i16 TgtGetMACAddress(TgtMacAddressList *psList, i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    if (!psList) {
        *pi16ErrorValue = EV_PARAM_NULL;
        return EC_PARAMETER;
    }
    // Cleared so a failing getifaddrs leaves an empty list.
    psList->u32Count = 0;
    struct ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        *pi16ErrorValue = static_cast<i16>(errno);
        return EC_UTILITY_GET_MAC_ADDRESS;
    }
    // The addresses are copied, so freeing the interface list afterwards leaves psList intact.
    const i16 code = tgt::misc::FillMacAddressList(interfaces, psList, pi16ErrorValue);
    ::freeifaddrs(interfaces);
    return code;
}

i16 TgtReboot(i16 *pi16ErrorValue) {
    if (!pi16ErrorValue) return EC_ERROR_VALUE_NULL;
    *pi16ErrorValue = EV_NONE;
    // Cleared so a hook that fails without setting errno gives an error value of 0.
    errno = 0;
    if (gReboot.load()() != 0) {
        *pi16ErrorValue = static_cast<i16>(errno);
        return EC_UTILITY_SYSTEM_REBOOT;
    }
    return EC_NONE;
}
