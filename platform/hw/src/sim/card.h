// The simulated card: a board description, its state in a file-backed shared
// mapping, the register engine and the models of its cores.
//
// The card keeps the backend's entry points, the mapping (state.cpp) and the
// layout of the cores and their groups; the card process's server
// (card_server.h) runs its rounds on the card's parts. The parts it owns each
// work on their own share of the state, made with the view of the mapping
// (state_view.h), in files named for them:
//   state_file       the file behind the mapping and its folder (state_file.h)
//   board_records    the accelerators' users, the named mutexes (board_records.h)
//   register_engine  register images, pages, strict maps, faults (register_engine.h)
//   stream_rings     where each stream's ring lies, pushes (stream_rings.h, rings.h)
//   card_groups      each core's group, its lock and c2a rings (card_groups.h)
//   card_ticks       the due work (due_work.h) and its ticks, the c2a messages
//                    the engines take, sockets handed over (card_ticks.h)
//   trace_file       the lines of QORL_SIM_TRACE (trace.h)
//   card_client      the card process as this program sees it (card_client.h)
// The entry points lock and use the parts; the data path's helpers are inline.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "qorl/hw/sim.h"
#include "sim/board.h"
#include "sim/board_records.h"
#include "sim/card_client.h"
#include "sim/card_groups.h"
#include "sim/card_ticks.h"
#include "sim/model.h"
#include "sim/register_engine.h"
#include "sim/state_file.h"
#include "sim/state_view.h"
#include "sim/stream_rings.h"
#include "sim/trace.h"

struct qorl_sim_core;

namespace qorl::sim {

class model_context;
class layout_cursor;
struct core_state;
struct ring_state;
struct state_header;
struct card_process_state;
struct core_models;

class card final : public hw::backend, public std::enable_shared_from_this<card> {
  public:
    // Loads QORL_SIM_BOARD into QORL_SIM_STATE; throws std::system_error or
    // description_error.
    static std::shared_ptr<card> open();
    ~card() override;

    const std::vector<hw::accelerator_info>& accelerators() const override {
        return board_->accelerators;
    }
    const std::vector<hw::core_info>& cores() const override { return board_->cores; }

    int read(int core, const qorl_hw_register_description&, uint64_t& value) override;
    int write(int core, const qorl_hw_register_description&, uint64_t value) override;
    int lock_core(int core, bool wait) override;
    int unlock_core(int core) override;
    int reset_core(int core) override;
    int open_accelerator(int accelerator) override;
    void close_accelerator(int accelerator) override;
    int count_users(int accelerator) override;
    int reset_accelerator(int accelerator) override;
    int send(int accelerator, int c2a, const qorl_hw_io_vec* vector, size_t count) override;
    int poll(int accelerator, int a2c, qorl_hw_a2c_callback callback, void* opaque) override;
    int a2c_counters(int accelerator, int a2c, hw::stream_counters& counters) override;
    int mutex_open(const char* name) override;
    int mutex_lock(int slot, bool wait) override;
    int mutex_unlock(int slot) override;
    void mutex_close(int slot) override;

    // Test hooks.
    qorl_sim_core* find_core(const std::string& id);
    qorl_sim_core* core_handle(int core);
    // The first core of the core's group (a valid core index).
    uint32_t group_of(int core) const { return groups_.of(core); }
    int peek(int core, const qorl_hw_register_description&, uint64_t& value);
    int poke(int core, const qorl_hw_register_description&, uint64_t value);
    int peek_page(int core, size_t block, uint32_t page, const qorl_hw_register_description&,
                  uint64_t& value);
    int poke_page(int core, size_t block, uint32_t page, const qorl_hw_register_description&,
                  uint64_t value);
    // nullopt with errno ENOSYS when no model knows the request.
    std::optional<std::string> control(int core, const std::string& request);
    int fault_add(int core, const qorl_sim_fault& fault);
    int fault_clear(int core);
    int stream_fault(const std::string& name, int error, int count);
    int stream_push(const std::string& name, const void* data, size_t size);
    int stream_depth(const std::string& name);
    int stream_set_counters(const std::string& name, const hw::stream_counters& counters);
    int stream_alter(const std::string& name, int kind, uint32_t position, uint8_t value);
    // Rebuilds the state file from the description; EBUSY while other
    // processes use the card, unless forced.
    int reset_state(bool force = false);
    // Lets the next open of this process replace a card that is in use.
    static std::atomic<bool> replace_in_use;

    // The card process (card_server.cpp). Opens the card of QORL_SIM_STATE
    // as the card process, never making it anew; throws std::system_error.
    static std::shared_ptr<card> open_as_card_process();
    // Runs the card until it has had no program for a while, or its state
    // file is replaced: the exit status of the card process.
    int serve(int ready_fd);
    // The card process as this program sees it.
    card_client& client() { return client_; }
    // The ticks, which a test runs by hand as a serving thread does.
    card_ticks& ticks() { return ticks_; }
    const stream_rings& stream_layout() const { return rings_; }
    // The groups of the cores, whose accesses (group_guard, state.h) the
    // card's ticks and the card process's threads take too.
    const card_groups& groups() const { return groups_; }
    // The ring of a stream. The data path's helpers are the library's own:
    // called directly, not through the table of symbols another library
    // could take over.
    [[gnu::visibility("hidden")]] ring_state* ring(int accelerator, bool a2c, int index) const {
        return reinterpret_cast<ring_state*>(view_.at(rings_.offset(accelerator, a2c, index)));
    }

  private:
    friend class model_context;

    card();
    static std::shared_ptr<card> open_card(bool as_card_process);
    void build_layout();
    // The steps of the layout (state.cpp): a core's image, models and
    // areas; the streams' rings.
    void lay_out_core(layout_cursor& at, int core, bool strict);
    void lay_out_streams(layout_cursor& at);
    void map_state(bool recreate, bool force = false);
    // Its steps (state.cpp): the card of the folder mapped when it is this
    // one (whether it was), else a fresh one made.
    bool map_existing(int folder_fd, bool force);
    void make_state();
    // The state now mapped at base (null: none), for the parts that work on it.
    void use_mapping(uint8_t* base);
    void initialise_state(uint8_t* base);
    void init_core(uint8_t* base, int core);
    // Whether this process does the card's work: it is the card process, no
    // card process serves, or it holds kernel sockets of its own (made while
    // none could start).
    bool works_here() const {
        return client_.is_card_process() || !client_.relied_on() || ticks_.due().has_work();
    }
    // Before an access to a core, at coarse (state_file::coarse_us): the c2a
    // messages its group's engines have not taken yet, and the due work when
    // this process does the card's work (state.h).
    void before_access(int core, uint64_t coarse);
    // The group's c2a messages, taken under its lock.
    void drain_before_access(int core, uint32_t group);

    core_state* core_state_of(int core) const;  // state.h
    template <typename Work>
    int on_fault_table(int core, Work work);  // faults.cpp
    // Strict mode: a model touches a core whose group this thread holds.
    void check_reach(int core) const;
    [[gnu::cold]] void refuse_undeclared_answer(int core) const;
    bool read_unlocked(int core, const qorl_hw_register_description&, uint64_t& value);
    // The groups of cores that the models' reaches join (state.cpp).
    void build_groups(std::string& signature);
    int refuse_strict(char kind, int core, const qorl_hw_register_description&, uint64_t value);

    std::unique_ptr<board> board_;
    // The mapping every part works on.
    state_view view_;
    state_file file_;
    stream_rings rings_{file_};
    card_client client_{file_};
    board_records records_{view_, file_};
    trace_file trace_file_;
    std::vector<core_models> cores_;
    register_engine regs_{view_};
    card_groups groups_{view_, cores_, rings_, regs_};
    card_ticks ticks_{groups_, cores_, client_, view_, file_, rings_};
    // What an access to a core looks up, in one place: made with the layout
    // (index_accesses, registers.cpp), which nothing changes while it stands.
    struct access_record {
        uint64_t regs_offset = 0;
        uint64_t size = 0;
        uint64_t state_offset = 0;  // of the core's core_state
        uint32_t group = 0;
        bool paged = false;
        bool answered = false;            // by a model's on_read (model::answers_reads)
        uint64_t group_state_offset = 0;  // of the group's first core's core_state
    };
    std::vector<access_record> access_;
    // Makes them, and each core's index of its windows, once the layout is made.
    void index_accesses();
    std::vector<qorl_sim_core*> handles_;
    // The layout of the state beside the cores and rings: where the card's
    // own records lie, and what the state was made from.
    struct layout {
        uint64_t accelerators = 0;  // the users of each accelerator
        uint64_t mutexes = 0;       // the named mutexes
        uint64_t process = 0;       // the card process's records
        uint64_t description_hash = 0;
        uint64_t hash = 0;                                  // of the description and the layout
        std::vector<std::pair<uint64_t, uint64_t>> sparse;  // areas left sparse: offset, size
    } layout_;
};

}  // namespace qorl::sim

struct qorl_sim_core {
    std::weak_ptr<qorl::sim::card> owner;
    int index = -1;
    std::string id;
};
