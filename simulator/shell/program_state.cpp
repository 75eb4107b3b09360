/*
 * Keeps the single ProgramState in a function-local unique_ptr, created on first use. resetState
 * replaces it with a fresh default one, so a reference from an earlier state() call must not be
 * kept across a reset. The name helpers check their indexes and fall back to empty text or the
 * plain number.
 */
#include "shell/program_state.h"

#include <memory>

#include "config/Unit2.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

std::unique_ptr<ProgramState> &holder() {
    static std::unique_ptr<ProgramState> instance = std::make_unique<ProgramState>();
    return instance;
}

}  // namespace

ProgramState &state() { return *holder(); }

void resetState() { holder() = std::make_unique<ProgramState>(); }

QString ClientNodeName(int kind, int slot) {
    if (kind < 0 || kind >= kNodeKinds) return QString();
    // Names count from 1, so slot 0 gives prefix + "1".
    return QString::fromLatin1(txt::kClientNodePrefix[static_cast<size_t>(kind)]) + QString::number(slot + 1);
}

QString ClientNodeStateName(u32 objectState) {
    if (objectState < txt::kClientNodeStateNames.size())
        return QString::fromLatin1(txt::kClientNodeStateNames[objectState]);
    return QString::number(objectState);
}

QString SettingsValue(int slot, int row) {
    if (slot < 0 || slot >= MAX_CLIENTS || !state().clientSlotUsed[slot]) return QString();
    TForm2 *form = state().clientForm2[slot];
    return form ? form->AdvStringGrid1->cell(1, row) : QString();
}

}  // namespace tessivar
