/*
 * Routes the link task's four calls through test seams. Each step loads the installed table or
 * room hook with acquire ordering and calls the test's function when one is set, else the engine's
 * function. A table with a null member keeps the engine's step for that call only. The setters
 * store at any time, so a running link task picks up a change at its next step.
 */
#include "server/link/link_hooks.h"

#include <atomic>

namespace {

// Only the pointer is kept, not a copy, so the caller's table must stay alive while it is
// installed.
std::atomic<const ServerLinkHooks *> gTestHooks{nullptr};
std::atomic<ServerRoomHook> gRoomHook{nullptr};

}  // namespace

void ServerSetLinkHooksForTest(const ServerLinkHooks *psHooks) { gTestHooks.store(psHooks); }

void ServerSetRoomHookForTest(ServerRoomHook pfHook) { gRoomHook.store(pfHook); }

i16 ServerTransmitStep(SCLServerParameters *b, u16 c, i16 *value) {
    const ServerLinkHooks *hooks = gTestHooks.load(std::memory_order_acquire);
    if (hooks && hooks->pfTransmit) return hooks->pfTransmit(b, c, value);
    return eServerSendQueuedEvents(b, c, value);
}

i16 ServerEndOfInitStep(SCLServerParameters *b, u16 c, u16 ca, i16 *value) {
    const ServerLinkHooks *hooks = gTestHooks.load(std::memory_order_acquire);
    if (hooks && hooks->pfEndOfInit) return hooks->pfEndOfInit(b, c, ca, value);
    return eServerSendEndOfInit(b, c, ca, value);
}

i16 ServerDecodeStep(SCLServerParameters *b, u16 c, ServerDecodedAsdu *asdu, i16 *value) {
    const ServerLinkHooks *hooks = gTestHooks.load(std::memory_order_acquire);
    if (hooks && hooks->pfDecode) return hooks->pfDecode(b, c, asdu, value);
    return eServerDecodeAsdu(b, c, asdu, value);
}

bool ServerRoomStep(SCLServerParameters *b, u16 c, const u8 *apdu, u16 length) {
    const ServerRoomHook hook = gRoomHook.load(std::memory_order_acquire);
    if (hook) return hook(b, c, apdu, length);
    return ServerRequestRoom(b, c, apdu, length);
}
