// The simulated card's own process, started by libqorl-hw-c when a program
// opens a card that none serves; it ends by itself after the last program.
#include "sim/card_process.h"

int main() {
    return qorl_sim_card_main();
}
