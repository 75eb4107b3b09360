// Clients whose callbacks a test calls as the library would, with a
// recorder in place of the data-object display.
#ifndef TESSIVAR_TESTS_CALLBACKS_FIXTURE_H
#define TESSIVAR_TESTS_CALLBACKS_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "monitor/update_display.h"
#include "shell/callbacks.h"
#include "shell/update_rows.h"
#include "support/clients_fixture.h"

namespace guitest {

// One call of the data-object display.
struct Displayed {
    int slot;
    int row;
    u32 rowType;
    u32 cause;
    u32 value;      // the first four value bytes
    u32 valueSize;
    u32 addressType;
};

// A function-local static, so recordDisplay and every test share one list; CallbacksTest::SetUp
// clears it, so it only ever holds the calls of the running test.
inline std::vector<Displayed> &displayed() {
    static std::vector<Displayed> calls;
    return calls;
}

// Has the shape of the data-object display and stands in for it during CallbacksTest. It keeps one
// Displayed entry per call, with the cause from info and the type id from address.
inline void recordDisplay(int slot, int row, u32 typeId, const UpdateInfo *info, const PointValue *value,
                          const PointAddress *address) {
    u32 v = 0;
    // Copies at most four bytes, so the rest of v stays zero. A value of size 2 fills only two
    // bytes of v, and a size of 0 leaves v at 0.
    std::memcpy(&v, value->pvValue, std::min<u32>(value->u32DataSize, 4));
    displayed().push_back(Displayed{slot, row, typeId, info->u32COT, v, value->u32DataSize, address->u32TypeId});
}

// An update as the library reports it.
struct Update {
    u32 type = 1;
    u32 ioa = 100;
    u16 commonAddress = 1;
    u16 port = 2404;
    const char *ip = "127.0.0.1";
    u32 value = 1;
    u32 cause = 3;
    u32 kpa = 0;
};

// Builds the address, a four-byte SIGNED_DWORD_DATA value and the update info on the stack, then
// calls cbUPDATE as the library would. The value points at a local copy of u.value, so it is valid
// only during the call.
inline void reportUpdate(int slot, const Update &u) {
    PointAddress a{};
    a.u16PortNumber = u.port;
    a.u16CommonAddress = u.commonAddress;
    a.u32IOA = u.ioa;
    a.u32TypeId = u.type;
    // The struct is zero-initialised and at most size-1 bytes are copied, so a long ip is cut
    // short but keeps its terminating zero.
    std::strncpy(a.ai8IPAddress, u.ip, sizeof a.ai8IPAddress - 1);
    u32 bytes = u.value;
    PointValue v{};
    v.u32DataType = SIGNED_DWORD_DATA;
    v.u32DataSize = 4;
    v.pvValue = &bytes;
    UpdateInfo info{u.cause, u.kpa};
    i16 value = 0;
    tessivar::cbUPDATE(static_cast<u16>(slot), &a, &v, &info, &value);
}

// A link that is up is passed as status 1 and one that is down as 0.
inline void reportStatus(int slot, bool up, u16 port = 2404, const char *ip = "127.0.0.1") {
    ConnectionStatus s{};
    s.u16PortNumber = port;
    std::strncpy(s.ai8IPAddress, ip, sizeof s.ai8IPAddress - 1);
    u32 status = up ? 1 : 0;
    i16 value = 0;
    tessivar::cbCLIENTSTATUS(static_cast<u16>(slot), &s, &status, &value);
}

// A sent frame whose octets are `octets`.
inline void reportFrame(int slot, const std::vector<u8> &octets, u16 port = 2404) {
    DebugRecord r{};
    r.u32DebugType = DEBUG_OPTION_TX;
    r.u16PortNumber = port;
    std::strcpy(r.ai8IPAddress, "127.0.0.1");
    // u16TxCount starts at zero and ends equal to octets.size().
    for (u8 o : octets) r.au8TxData[r.u16TxCount++] = o;
    i16 value = 0;
    tessivar::cbDEBUG(static_cast<u16>(slot), &r, &value);
}

class CallbacksTest : public ClientsTest {
protected:
    // The base fixture runs first, and only then is the display cleared and redirected. Every
    // update reported in the test lands in displayed().
    void SetUp() override {
        ClientsTest::SetUp();
        displayed().clear();
        tessivar::dataObjectDisplay() = &recordDisplay;
    }
    // The program's own display comes back before the base teardown destroys the form.
    void TearDown() override {
        tessivar::dataObjectDisplay() = &tessivar::UpdateDataObjectDisplay;
        ClientsTest::TearDown();
    }
};

}  // namespace guitest

#endif
