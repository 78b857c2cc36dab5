// The register trace: a line for each access, to QORL_SIM_TRACE and to the
// in-process capture.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "sim/state.h"
#include "sim/trace.h"

namespace qorl::sim {

void card::trace(char kind, int core, const qorl_hw_register_description* field, uint64_t value) {
    bool capturing = trace_capturing();
    if (trace_fd_ < 0 && !capturing) {
        return;
    }
    char line[512];
    int length;
    const char* id = board_->cores[core].id.c_str();
    if (field != nullptr) {
        length =
            std::snprintf(line, sizeof line, "%c %s 0x%" PRIx64 " %u %u 0x%" PRIx64 "\n", kind, id,
                          field->address, unsigned{field->low}, unsigned{field->width}, value);
    } else {
        length = std::snprintf(line, sizeof line, "%c %s\n", kind, id);
    }
    if (length < 0) {
        return;
    }
    size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
    if (trace_fd_ >= 0) {
        ssize_t ignored = ::write(trace_fd_, line, size);
        (void)ignored;
    }
    if (capturing) {
        trace_capture(std::string_view(line, size));
    }
}

}  // namespace qorl::sim
