// The program's entry: application object, main window (which shows the
// splash), the two spare command windows, then the message loop.
#ifndef TESSIVAR_SHELL_STARTUP_H
#define TESSIVAR_SHELL_STARTUP_H

namespace tessivar {

int RunProgram(int argc, char **argv);

// Step 1 of the start-up on an existing application object: title, style.
void PrepareApplication();

}  // namespace tessivar

#endif
