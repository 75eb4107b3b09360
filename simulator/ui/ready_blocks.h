// Blocks for the panes' line stores (line_store.h), their pages already
// touched. A pane that grows writes megabytes of new lines a second under
// a flood, and the first touch of each new page costs a fault, far dearer
// on a virtual machine than the copy itself: a thread of its own allocates
// and touches a few blocks ahead, so the GUI thread writes into pages
// already there. Blocks a full pane drops come back here while fewer than
// that are ready. Without the thread, a pane allocates its own.
#ifndef TESSIVAR_UI_READY_BLOCKS_H
#define TESSIVAR_UI_READY_BLOCKS_H

#include <cstddef>
#include <memory>

namespace ui {

// The size of every block kept ready.
constexpr size_t kReadyBlockSize = 65536;

// Any thread. A block of kReadyBlockSize octets, or null when none is
// ready (the caller allocates one).
std::unique_ptr<char[]> TakeReadyBlock();
// Any thread. A block of kReadyBlockSize octets no longer needed: kept
// when fewer are ready than are kept ahead, freed otherwise.
void ReturnBlock(std::unique_ptr<char[]> block);

}  // namespace ui

#endif
