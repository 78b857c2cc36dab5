// A folder of XML core descriptions on any files. The folder reads as its
// *.xml files, each loaded alone and merged over the ones before it in name
// order: it loads when each of them does, and every look-up (hardware id of
// a name, description of a kind with its registers) answers the same.
// Folders named *.xml and files of other names are left out.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common.h"
#include "qorl/hw/hw.h"

namespace {

using set_ptr = std::unique_ptr<qorl_hw_core_descriptions, void (*)(qorl_hw_core_descriptions*)>;
using description_ptr =
    std::unique_ptr<qorl_hw_core_description, void (*)(qorl_hw_core_description*)>;

// A unique_ptr skips its deleter on null, so a refused load can be wrapped here as it is and
// tested against nullptr afterwards.
set_ptr held(qorl_hw_core_descriptions* set) {
    return {set, &qorl_hw_core_descriptions_destroy};
}

// Holds the mkdtemp template at first, then the real path. One folder serves the whole process and
// its contents are replaced for each input.
std::string folder;

// Deletes everything below path but leaves path itself, so the caller removes a subfolder once the
// recursion returns. A path that cannot be opened is passed over.
void empty_folder(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(path.c_str()), &closedir);
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string inner = path + "/" + name;
        struct stat status {};
        // With lstat a symbolic link counts as a link, not as its target, so it is unlinked and
        // never followed out of the folder.
        if (lstat(inner.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            empty_folder(inner);
            rmdir(inner.c_str());
        } else {
            unlink(inner.c_str());
        }
    }
}

// The values of name="..." in the texts: candidates for core names.
void names_in(const std::string& text, std::set<std::string>& names) {
    // The set is shared by all files of an input, so 32 caps their distinct names together. The
    // search resumes one character after the last match, so matches may overlap: name="name="x"
    // yields both name= and x.
    for (size_t at = text.find("name=\""); at != std::string::npos && names.size() < 32;
         at = text.find("name=\"", at + 1)) {
        const size_t begin = at + 6;
        const size_t end = text.find('"', begin);
        if (end == std::string::npos) {
            // Any later match would itself contain a closing quote for this one, so nothing more
            // can be found.
            break;
        }
        names.insert(text.substr(begin, end - begin));
    }
}

// A description as text: name and registers, for comparison.
std::string shown(qorl_hw_core_description* description) {
    char name[256] = {};
    qorl_hw_core_descr_get_name(description, name, sizeof name);
    std::string text = name;
    const int count = qorl_hw_core_descr_count_registers(description);
    QORL_FUZZ_CHECK(count >= 0, "a description counts %d registers", count);
    // The check above must come first: a negative count cast to size_t would ask for an enormous
    // vector.
    std::vector<qorl_hw_named_register> registers(static_cast<size_t>(count));
    QORL_FUZZ_CHECK(qorl_hw_core_descr_get_all_registers(description, registers.data(),
                                                         registers.size()) == count,
                    "the registers listed are not the registers counted");
    for (const auto& r : registers) {
        // The precision stops the read at the end of the name field even without a terminator. A
        // register ctrl at address 0x10, low 0, width 32 becomes "|ctrl 10 0 32". Registers are
        // appended as listed, so a different order also makes the texts differ.
        char line[512];
        std::snprintf(line, sizeof line, "|%.*s %llx %u %u", static_cast<int>(sizeof r.name),
                      r.name, static_cast<unsigned long long>(r.description.address),
                      static_cast<unsigned>(r.description.low),
                      static_cast<unsigned>(r.description.width));
        text += line;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    const char* tmp = std::getenv("TMPDIR");
    folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/qorl-fuzz-folder-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so folder names the created directory
    // from here on.
    QORL_FUZZ_CHECK(mkdtemp(folder.data()) != nullptr, "no folder %s", folder.c_str());
    return 0;
}

// Input: pieces separated by zero bytes, at most 8. A piece's first byte
// makes it a folder named NN.xml ('d'), a file named NN.txt ('o'), or else a
// file NN.xml; its other bytes are the file's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Clearing comes first because a run can return early below. A 05.xml left by a longer input
    // would be read with the folder but be absent from files.
    empty_folder(folder);
    std::vector<std::string> pieces;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The <= lets an empty input give one empty piece and a trailing zero byte give a last empty
    // one. For "a\0b" the ends are 1 and 3, giving "a" and "b"; then at is 4 and the loop stops.
    // Bytes after the eighth piece are dropped.
    for (size_t at = 0; at <= input.size() && pieces.size() < 8;) {
        const size_t end = std::min(input.find('\0', at), input.size());
        pieces.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> files;  // the *.xml files, in name order
    std::set<std::string> names;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        // An empty piece still creates an empty .xml file, which takes part in the comparison like
        // the others.
        const char kind = piece.empty() ? 'x' : piece[0];
        const std::string content = piece.empty() ? piece : piece.substr(1);
        char number[8];
        // Zero padding makes creation order equal name order (00 to 07), so files needs no
        // sorting.
        std::snprintf(number, sizeof number, "%02zu", i);
        if (kind == 'd') {
            mkdir((folder + "/" + number + ".xml").c_str(), 0700);
            continue;
        }
        const std::string path = folder + "/" + number + (kind == 'o' ? ".txt" : ".xml");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        QORL_FUZZ_CHECK(file != nullptr, "cannot write %s", path.c_str());
        if (!content.empty()) {
            QORL_FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size(),
                            "short write");
        }
        std::fclose(file);
        if (kind != 'o') {
            files.push_back(path);
            names_in(content, names);
        }
    }

    // Each file alone, merged in turn.
    set_ptr expected = held(qorl_hw_core_descriptions_from_scratch());
    // One refused file settles the outcome; the partly merged set is then never compared, since
    // the folder must be refused too.
    bool all_load = true;
    for (const std::string& path : files) {
        set_ptr one = held(qorl_hw_core_descriptions_from_xml(path.c_str()));
        if (one == nullptr) {
            all_load = false;
            break;
        }
        // The merge reads the old set before the assignment destroys it. The newer file goes
        // second, and swapping the arguments would change which one overrides.
        expected = held(qorl_hw_core_descriptions_merge(expected.get(), one.get()));
        QORL_FUZZ_CHECK(expected != nullptr, "a merge failed");
    }
    // The single loads above may have left errno set, which would satisfy the check on a refused
    // folder without the folder load setting it.
    errno = 0;
    set_ptr whole = held(qorl_hw_core_descriptions_from_xml(folder.c_str()));
    QORL_FUZZ_CHECK((whole != nullptr) == all_load, "the folder %s, its files one by one %s",
                    whole != nullptr ? "loads" : "is refused", all_load ? "load" : "do not");
    if (whole == nullptr) {
        QORL_FUZZ_CHECK(errno != 0, "a refused folder left errno 0");
        return 0;
    }
    std::set<uint16_t> hardware_ids;
    for (const std::string& name : names) {
        uint16_t in_whole = 0;
        uint16_t in_expected = 0;
        const int found =
            qorl_hw_core_descriptions_get_hardware_id(whole.get(), name.c_str(), &in_whole);
        const int found_alone =
            qorl_hw_core_descriptions_get_hardware_id(expected.get(), name.c_str(), &in_expected);
        // The return codes must be equal, not merely both failures; the ids count only when the
        // look-up succeeded.
        QORL_FUZZ_CHECK(found == found_alone && (found != 0 || in_whole == in_expected),
                        "core '%s': %d, 0x%x in the folder, %d, 0x%x merged", name.c_str(), found,
                        in_whole, found_alone, in_expected);
        if (found == 0) {
            hardware_ids.insert(in_whole);
        }
    }
    for (uint16_t id : hardware_ids) {
        for (uint8_t major = 0; major < 3; ++major) {
            const qorl_hw_core_descriptor kind{major, 255, 0, id};
            description_ptr a(qorl_hw_core_descriptions_find_by_desc(whole.get(), &kind),
                              &qorl_hw_core_descr_destroy);
            description_ptr b(qorl_hw_core_descriptions_find_by_desc(expected.get(), &kind),
                              &qorl_hw_core_descr_destroy);
            // Once this passes, a and b are both null or both set, so testing a alone is enough
            // before b is read.
            QORL_FUZZ_CHECK((a == nullptr) == (b == nullptr), "kind 0x%x major %u: %s", id, major,
                            a != nullptr ? "only in the folder" : "only merged");
            if (a != nullptr) {
                QORL_FUZZ_CHECK(shown(a.get()) == shown(b.get()),
                                "kind 0x%x major %u described otherwise", id, major);
            }
        }
    }
    return 0;
}
