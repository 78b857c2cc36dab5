// Opens the configured TCP sessions on one stack, prints each state change
// the session monitor reports, closes each session once it is established,
// and returns once every session has reported closed (or a signal asked).
#pragma once

#include <qorl/cores_c/tcp_session_monitor.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/config_core.h"
#include "qorl/v6/tcp.h"

namespace qorl::v6 {

class Application {
  public:
    explicit Application(ApplicationConfiguration const& configuration);

    void run();
    void open_sessions();
    void open_session(std::uint16_t index, SessionConfiguration const& session);
    void connect_session(std::uint16_t index, SessionConfiguration const& session);
    void listen_on_session(std::uint16_t index, SessionConfiguration const& session);

  private:
    void handle(qorl_tcp_session_monitor_event const& event);
    void watch();
    // Resets every session this run opened that has not reported closed:
    // no process would own them after this one.
    void close_left_open() noexcept;

    ApplicationConfiguration const& configuration_;
    hw::v5::accelerator accelerator_;
    hw::v5::mmio mmio_;
    hw::v5::core_tree tree_;
    tcp::tcp tcp_;
    std::unique_ptr<qorl_tcp_session_monitor,
                    detail::destroy_with<qorl_tcp_session_monitor_destroy>>
        monitor_;
    // Configured sessions that have not reported closed yet.
    std::uint16_t open_count_ = 0;
    // By session index: opened by this run (or tried), not reported closed.
    std::vector<bool> open_;
    // By session index: found open, with another program on the card.
    std::vector<bool> held_;
};

}  // namespace qorl::v6
