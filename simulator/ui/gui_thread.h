// The adapter's check that widgets are touched on the GUI thread only.
//
// It is on in every build type: Q_ASSERT is compiled out of RelWithDebInfo,
// and the thread sanitizer is told to ignore Qt's uninstrumented modules, so
// neither would catch a library callback that writes a cell directly.
#ifndef TESSIVAR_UI_GUI_THREAD_H
#define TESSIVAR_UI_GUI_THREAD_H

namespace ui {

// Reports `where` through the installed handler when the calling thread is
// not the application's GUI thread. Without an application object there is
// no GUI thread yet and nothing is reported.
void requireGuiThread(const char *where);

// The default handler prints the place to standard error and aborts, so the
// fault shows where it happens and not later as a corrupted widget. Tests
// install a recorder. Returns the handler that was installed before.
using ThreadViolationHandler = void (*)(const char *where);
ThreadViolationHandler setThreadViolationHandler(ThreadViolationHandler handler);

}  // namespace ui

#define UI_GUI_THREAD() ::ui::requireGuiThread(__PRETTY_FUNCTION__)

#endif
