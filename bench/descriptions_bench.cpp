// Loading and merging XML core descriptions by the number of cores: a folder
// of two files, the later one describing half the kinds again and taking over
// the names of the other half, and the two sets merged.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qorl/hw/hw.h"

namespace {

// A folder holding a.xml and b.xml of count cores each; removed at exit.
class description_files {
  public:
    explicit description_files(int count) {
        // mkdtemp replaces the X's in place, so the path has to sit in a writable buffer of its
        // own.
        std::string pattern = (std::filesystem::temp_directory_path() / "qorl-bench-XXXXXX");
        folder_ = mkdtemp(pattern.data());
        // Both streams are locals: they flush and close when the constructor returns, so the files
        // are complete before a benchmark loads them.
        std::ofstream first(folder_ + "/a.xml");
        std::ofstream second(folder_ + "/b.xml");
        first << "<core-descriptions>\n";
        second << "<core-descriptions>\n";
        for (int i = 0; i < count; ++i) {
            first << "<core name=\"a" << i << "\" hardware-id=\"" << i << "\">"
                  << "<register name=\"R0\" address=\"0\" width=\"8\"/>"
                  << "<register name=\"R1\" address=\"4\" width=\"32\"/></core>\n";
            // An even i repeats a hardware id of a.xml under a new name; an odd i repeats a name
            // under an id past a.xml's range. With count 4, a.xml holds a0 to a3 as ids 0 to 3,
            // and b.xml holds b0 as 0, a1 as 5, b2 as 2 and a3 as 7.
            if (i % 2 == 0) {
                second << "<core name=\"b" << i << "\" hardware-id=\"" << i << "\"/>\n";
            } else {
                second << "<core name=\"a" << i << "\" hardware-id=\"" << count + i << "\"/>\n";
            }
        }
        first << "</core-descriptions>\n";
        second << "</core-descriptions>\n";
    }
    ~description_files() { std::filesystem::remove_all(folder_); }
    // A copy would remove the same folder a second time, perhaps while the other object still
    // needs it.
    description_files(const description_files&) = delete;
    description_files& operator=(const description_files&) = delete;

    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
};

void load_folder(benchmark::State& state) {
    const description_files files(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qorl_hw_core_descriptions* set = qorl_hw_core_descriptions_from_xml(files.folder().c_str());
        if (set == nullptr) {
            state.SkipWithError("the folder did not load");
            break;
        }
        // Freed inside the loop, so the time covers loading and destroying, and sets do not pile
        // up across iterations.
        qorl_hw_core_descriptions_destroy(set);
    }
    // Two files of range(0) cores each: 4000 items an iteration for the argument 2000.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(load_folder)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void merge_sets(benchmark::State& state) {
    const description_files files(static_cast<int>(state.range(0)));
    // Each file is parsed by its own path before the loop, which leaves only the merge and the
    // freeing of its result to be timed.
    qorl_hw_core_descriptions* a =
        qorl_hw_core_descriptions_from_xml((files.folder() + "/a.xml").c_str());
    qorl_hw_core_descriptions* b =
        qorl_hw_core_descriptions_from_xml((files.folder() + "/b.xml").c_str());
    for (auto _ : state) {
        qorl_hw_core_descriptions* both = qorl_hw_core_descriptions_merge(a, b);
        benchmark::DoNotOptimize(both);
        qorl_hw_core_descriptions_destroy(both);
    }
    // Every iteration merges the same a and b, so they are freed only after the last one.
    qorl_hw_core_descriptions_destroy(b);
    qorl_hw_core_descriptions_destroy(a);
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(merge_sets)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
