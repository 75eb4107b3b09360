// Texts that are not dotted IPv4 addresses and texts that are, for the
// checks of configured addresses in the library and the program. An address
// is four decimal numbers of 0..255 joined by dots, nothing around them; a
// number with a leading zero is refused (some readers take it as octal, and
// the system's own reading refuses it).
#pragma once

#include <cstdio>
#include <cstring>

namespace ktest {

inline constexpr const char *kNoAddresses[] = {
    "1.2.3",   "256.1.1.1",  "/tmp/x/",    "",          " 10.0.0.1", "10.0.0.1 ", "01.2.3.4", "1.2.3.4.5", "1..2.3",
    "1.2.3.",  ".1.2.3",     "1.2.3.4x",   "1.2.3.1000", "0x7f.0.0.1", "localhost", "1.2.3.-4", "1.2.3.+4"};
inline constexpr const char *kAddresses[] = {"127.0.0.1", "0.0.0.0", "223.255.255.255", "10.0.0.1", "192.168.100.200",
                                             "1.0.0.0"};
// Dotted addresses no host can have: refused wherever a configuration names
// an address (a client filter, an address to dial, to dial from or to
// listen on); Linux binds a listener to a multicast or broadcast address
// without a word, where nobody reaches it.
inline constexpr const char *kNoPeerAddresses[] = {"255.255.255.255", "224.0.0.1",  "239.255.255.250",
                                                   "240.0.0.1",       "0.0.0.1",    "0.255.255.255"};

// Writes a text into a 16-octet address field, zero-filled.
inline void SetAddress(char (&field)[16], const char *text) {
    std::memset(field, 0, sizeof field);
    std::snprintf(field, sizeof field, "%s", text);
}

}  // namespace ktest
