// The XML core-description loader on any file. A refused file gives NULL
// with errno set; for a file it reads, each name the text gives a core is
// looked up (hardware id, then the description of that kind with its
// registers), and the set merges with itself.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "qorl/hw/hw.h"

namespace {

using set_ptr = std::unique_ptr<qorl_hw_core_descriptions, void (*)(qorl_hw_core_descriptions*)>;

// The values of name="..." in the text: candidates for core names.
std::vector<std::string> names_in(const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = text.find("name=\""); at != std::string::npos && names.size() < 16;
         at = text.find("name=\"", at + 1)) {
        const size_t begin = at + 6;
        const size_t end = text.find('"', begin);
        if (end == std::string::npos) {
            break;
        }
        names.push_back(text.substr(begin, end - begin));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qorl::fuzz::input_file file(".xml");
    const std::string& path = file.write(data, size);
    errno = 0;
    set_ptr set(qorl_hw_core_descriptions_from_xml(path.c_str()),
                &qorl_hw_core_descriptions_destroy);
    if (set == nullptr) {
        QORL_FUZZ_CHECK(errno != 0, "a refused description left errno 0");
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : names_in(text)) {
        uint16_t hardware_id = 0;
        errno = 0;
        if (qorl_hw_core_descriptions_get_hardware_id(set.get(), name.c_str(), &hardware_id) != 0) {
            QORL_FUZZ_CHECK(errno != 0, "a failed look-up left errno 0");
            continue;
        }
        for (uint8_t major = 0; major < 3; ++major) {
            const qorl_hw_core_descriptor descriptor{major, 0, 0, hardware_id};
            qorl_hw_core_description* found =
                qorl_hw_core_descriptions_find_by_desc(set.get(), &descriptor);
            if (found == nullptr) {
                continue;
            }
            const int count = qorl_hw_core_descr_count_registers(found);
            QORL_FUZZ_CHECK(count >= 0, "a description counts %d registers", count);
            std::vector<qorl_hw_named_register> registers(static_cast<size_t>(count));
            QORL_FUZZ_CHECK(qorl_hw_core_descr_get_all_registers(found, registers.data(),
                                                                 registers.size()) == count,
                            "the registers listed are not the registers counted");
            char found_name[256];
            qorl_hw_core_descr_get_name(found, found_name, sizeof found_name);
            qorl_hw_core_descr_destroy(found);
        }
    }
    set_ptr twice(qorl_hw_core_descriptions_merge(set.get(), set.get()),
                  &qorl_hw_core_descriptions_destroy);
    QORL_FUZZ_CHECK(twice != nullptr, "a set does not merge with itself");
    return 0;
}
