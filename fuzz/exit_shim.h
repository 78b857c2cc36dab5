// Forced in front of the sources of the parser kit and of the output object
// for the command-line target: exit() is declared as a call that may throw,
// so that the target's exit (the link's --wrap=exit) ends a parse with an
// exception, back in the target, where the tools end the process.
#pragma once

#include <sys/cdefs.h>

#undef __THROW
#define __THROW

#include <stdlib.h>
