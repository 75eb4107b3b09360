/*
 * Runs one point command off the GUI thread. Start records the slot's generation and starts a
 * client worker whose body, Execute, maps the page and operation text to an operation and makes
 * one library call, or two for select-before-operate. Every call goes through callAndReport, which
 * fills fresh records, calls and gives the formatted line to emitLine. Start's emitLine posts each
 * line to the GUI thread with that generation, where it becomes the caption of Label128 in the
 * slot's point-command window.
 */
#include "commands/Unit11.h"

#include <QDateTime>

#include "commands/Unit9.h"
#include "shell/client_generation.h"
#include "shell/client_workers.h"
#include "shell/program_state.h"

namespace tessivar {
namespace {

// One library call of a sender and its result line.
template <class Call>
bool callAndReport(const PointCommandInput &in, PointOperation operation, Call call,
                   const std::function<void(const QString &)> &emitLine) {
    PointCommandRecords records;
    // Filled again for every call, so in select-before-operate the execution carries a time taken
    // after the selection returned, not the selection's time.
    FillPointCommand(in, QDateTime::currentDateTime(), records);
    i16 value = 0;
    const i16 code = call(records, &value);
    // The format depends on page, operation and success together; the time shown is read after the
    // blocking call has returned.
    emitLine(PointResultLine(PointResultFormat(in.page, operation, code == 0), QTime::currentTime(), code, value));
    // The caller uses this to run the execution only after a selection that returned code 0.
    return code == 0;
}

}  // namespace

void threadPointCmd::Execute(const PointCommandInput &in, const std::function<void(const QString &)> &emitLine) {
    KalvorObject *handle = in.handle;
    // The lambdas capture only the handle; the records and the value slot are passed per call, so
    // one lambda serves both steps of select-before-operate.
    const auto select = [handle](PointCommandRecords &r, i16 *v) {
        return KalvorSelect(handle, &r.address, &r.value, &r.command, v);
    };
    const auto operate = [handle](PointCommandRecords &r, i16 *v) {
        return KalvorOperate(handle, &r.address, &r.value, &r.command, v);
    };
    // Returns a call bound to the operation being deactivated, so both deactivate cases share one
    // KalvorCancel call.
    const auto cancel = [handle](u32 operation) {
        return [handle, operation](PointCommandRecords &r, i16 *v) {
            return KalvorCancel(operation, handle, &r.address, &r.value, &r.command, v);
        };
    };
    const auto parameter = [handle](PointCommandRecords &r, i16 *v) {
        return KalvorParameterAct(handle, &r.address, &r.value, &r.parameter, v);
    };

    const PointOperation operation = PointOperationOf(in.page, in.operationText);
    switch (operation) {
    // An operation the page does not offer sends nothing and makes no line.
    case PointOperation::None: return;
    case PointOperation::Select: callAndReport(in, operation, select, emitLine); return;
    case PointOperation::Operate: callAndReport(in, operation, operate, emitLine); return;
    case PointOperation::SelectBeforeOperate:
        // The execution only after a confirmed selection; its line
        // replaces the selection's.
        if (callAndReport(in, operation, select, emitLine)) callAndReport(in, operation, operate, emitLine);
        return;
    case PointOperation::DeactivateSelect: callAndReport(in, operation, cancel(OPERATION_SELECT), emitLine); return;
    case PointOperation::DeactivateOperate:
        callAndReport(in, operation, cancel(OPERATION_OPERATE), emitLine);
        return;
    case PointOperation::ParameterActivation: callAndReport(in, operation, parameter, emitLine); return;
    }
}

void threadPointCmd::Start(int slot, PointCommandInput input) {
    const u32 generation = ClientGeneration(slot);
    // The inputs are moved into the worker, which keeps its own copy; the slot and generation go
    // with it to tag each posted line.
    StartClientWorker(slot, [slot, generation, input = std::move(input)] {
        Execute(input, [slot, generation](const QString &line) {
            PostToClient(slot, generation, [slot, line] {
                // The window is looked up when the line arrives, not when the worker started; with
                // no window in the slot the line is dropped.
                if (TForm9 *window = state().clientForm9[slot]) window->Label128->setCaption(line);
            });
        });
    });
}

}  // namespace tessivar
