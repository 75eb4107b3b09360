/*
 * Program entry: hands the arguments to RunProgram and returns its exit status.
 */
#include "shell/startup.h"

int main(int argc, char **argv) { return tessivar::RunProgram(argc, argv); }
