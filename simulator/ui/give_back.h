// Memory freed in large amounts, handed back to the system. The allocator
// keeps what is freed for the process, in the arena of the thread that
// allocated it (lines the library's threads made are freed into theirs),
// and returns by itself only what lies at the top of a heap, so a pane
// emptied or a project closed would leave the process its size. The walk
// of every arena takes tens of milliseconds and holds each arena's lock in
// turn: it runs on a thread of its own once a second has passed without
// another ask, so it does not slow the flood or the drain that asked.
#ifndef TESSIVAR_UI_GIVE_BACK_H
#define TESSIVAR_UI_GIVE_BACK_H

namespace ui {

// Any thread.
void GiveBackFreedMemory();

}  // namespace ui

#endif
