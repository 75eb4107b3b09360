// Start and stop of all layers of a server object (KalvorStart, KalvorStop,
// and a reload or free of a running object). Runs on the API caller's thread
// under the object's life-cycle lock.
//
// Listen mode keeps its frame buffers, socket tables and link records from
// the load to the next load or free; dial-out builds them at start and
// releases them at stop. A start that fails part-way takes down what it had
// started, so no task and no listener outlives it.
//
// The timer task stops last: once the link tasks have ended no pulse is
// armed any more, and the timer task ends every pulse still running (its
// termination callback included) before the stop returns.
#include "server/link/link_access.h"
#include "server/link/link_hooks.h"
#include "server/link/link_task.h"
#include "server/link/transport.h"
#include "server/server_engine.h"

using namespace slink;

namespace {

// Undoes a partial start; each step does nothing when its part never began.
void Undo(SCLServerParameters *b, bool listen) {
    i16 ignored = 0;
    if (listen) {
        eServerPhyClose(b, &ignored);
        eServerPhyStopTask(b, &ignored);
        eServerDataLinkStopTasks(b, &ignored);
        eServerTimerTaskStop(b, &ignored);
        return;
    }
    eServerPhyClientClose(b, &ignored);
    eServerPhyClientStopTask(b, &ignored);
    eServerDataLinkStopTasks(b, &ignored);
    eServerTimerTaskStop(b, &ignored);
    eServerDataLinkFree(b, &ignored);
    eServerPhyClientFree(b, &ignored);
}

}  // namespace

i16 eServerLayersStart(KalvorObject *psObject, i16 *value) {
    SCLServerParameters *b = psObject->psSCLServerParameters;
    const bool listen = ListenMode(b);
    i16 code;
    if (listen) {
        code = eServerPhyOpen(b, value);
        if (code == EC_NONE) code = eServerDataLinkStartTasks(b, value);
        if (code == EC_NONE) code = eServerPhyStartTask(b, value);
    } else {
        code = eServerPhyClientInit(b, value);
        if (code == EC_NONE) code = eServerPhyClientOpen(b, value);
        if (code == EC_NONE) code = eServerDataLinkAllocate(b, value);
        if (code == EC_NONE) code = eServerDataLinkStartTasks(b, value);
        if (code == EC_NONE) code = eServerPhyClientStartTask(b, value);
    }
    if (code == EC_NONE) code = eServerTimerTaskStart(b, value);
    if (code != EC_NONE) Undo(b, listen);
    return code;
}

i16 eServerLayersStop(KalvorObject *psObject, i16 *value) {
    SCLServerParameters *b = psObject->psSCLServerParameters;
    // From a callback on one of the server's own tasks (a stop, reload or
    // free on a status report): that task would wait for itself. Refused
    // before anything changes.
    if (ServerOnOwnTask(b)) {
        *value = APP_ERRORVALUE_INVALID_STATE;
        return APP_ERROR_STOP_FAILED;
    }
    i16 code;
    if (ListenMode(b)) {
        code = eServerPhyClose(b, value);
        if (code == EC_NONE) code = eServerPhyStopTask(b, value);
        if (code == EC_NONE) code = eServerDataLinkStopTasks(b, value);
        if (code == EC_NONE) code = eServerTimerTaskStop(b, value);
        return code;
    }
    code = eServerPhyClientClose(b, value);
    if (code == EC_NONE) code = eServerPhyClientStopTask(b, value);
    if (code == EC_NONE) code = eServerDataLinkStopTasks(b, value);
    if (code == EC_NONE) code = eServerTimerTaskStop(b, value);
    if (code == EC_NONE) code = eServerDataLinkFree(b, value);
    if (code == EC_NONE) code = eServerPhyClientFree(b, value);
    return code;
}
