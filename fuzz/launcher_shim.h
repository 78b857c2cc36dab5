// Forced in front of the launcher's main.cpp for the command-line target:
// its main becomes a function, and its execvp one that throws what it was
// handed, so that a run ends back in the target with its locals released.
#pragma once

#include <unistd.h>

int qorl_fuzz_execvp(const char* file, char* const argv[]);
int qorl_bsp_launcher_main(int argc, char** argv);

#define execvp qorl_fuzz_execvp
#define main qorl_bsp_launcher_main
