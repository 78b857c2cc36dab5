// Stands in for a board-support program started by the launcher: prints its
// arguments, one a line, then the board-support variables it was given.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        std::printf("arg %s\n", argv[i]);
    }
    for (char const* name :
         {"QORL_BSP_HELP", "QORL_BSP_ACCELERATOR", "QORL_BSP_COLOR", "QORL_BSP_JSON"}) {
        if (char const* value = std::getenv(name)) {
            std::printf("env %s=%s\n", name, value);
        }
    }
    return argv[argc] == nullptr ? 0 : 3;
}
