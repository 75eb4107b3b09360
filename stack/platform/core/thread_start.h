// The one place the platform layer makes a thread, so the thread-creation
// seam covers tasks and the timer's thread alike.
#pragma once

#include <pthread.h>

namespace tgt {

// pthread_create with default attributes; returns 0 or an errno.
int StartThread(pthread_t *thread, void *(*entry)(void *), void *argument);

// The last net of a library thread caught an exception: counted for
// TaskEntryExceptions (seams.h).
void NoteCaughtException();

}  // namespace tgt
