// qorl-net-hw-tcp-latency-test: session 0 listens on the server interface,
// session 1 connects to it from the client interface; each packet leaves
// on session 1 and is expected on session 0.
#include <qorl/cores_c/tcp_data_stream.h>

#include <cstdint>
#include <optional>

#include "measurement.h"
#include "qorl/v6/net_interface.h"
#include "qorl/v6/tcp.h"

namespace qorl::v6 {

namespace {

class TcpProtocol {
  public:
    using metadata = qorl_tcp_metadata;
    // The framing header's 16-bit length counts its own 8 bytes.
    static constexpr std::uint64_t largest_payload = 65535 - 8;

    TcpProtocol(hw::v5::core_tree& tree, ApplicationConfiguration const& config)
        : config_(config),
          stack_(find_tcp_core(tree, config.stack_index)),
          interfaces_(stack_.core()) {
        stack_.disable_safe_mode().access_value_or_throw();
    }

    static hw::v5::result<data_stream::sink> create_sink(data_stream::sink& lower) {
        return tcp::create_sink(lower);
    }
    static void on_data(const void* data, std::uint32_t size, const void* metadata, void* opaque) {
        qorl_tcp_on_data(data, size, metadata, opaque);
    }

    void open_sessions() {
        qorl_tcp_session_parameters listener{};
        listener.interface_id = static_cast<std::uint16_t>(config_.server_interface_id);
        listener.source_port = config_.port;
        qorl_tcp_session_parameters connector{};
        connector.interface_id = static_cast<std::uint16_t>(config_.client_interface_id);

        auto server = stack_.get_session(0);
        server_.emplace(server.access_value_or_throw());
        server_->listen(listener).access_value_or_throw();
        auto ip = interfaces_.get_ip_config(listener.interface_id);
        net_interface::ip_config const& address = ip.access_value_or_throw();
        auto client = stack_.get_session(1);
        client_.emplace(client.access_value_or_throw());
        client_->connect(*address.address.get(), config_.port, connector).access_value_or_throw();
    }

    bool ready() const {
        auto client = client_->get_state();
        if (client.access_value_or_throw() != QORL_TCP_STATE_ESTABLISHED) {
            return false;
        }
        auto server = server_->get_state();
        return server.access_value_or_throw() == QORL_TCP_STATE_ESTABLISHED;
    }

    void close_sessions() {
        if (server_) {
            server_->close();
        }
        if (client_) {
            client_->close();
        }
    }

    std::uint32_t sending_id() const { return client_->index(); }
    std::uint32_t receiving_id() const { return server_->index(); }

  private:
    ApplicationConfiguration const& config_;
    tcp::tcp stack_;
    net_interface::net_interfaces interfaces_;
    std::optional<tcp::session> server_;
    std::optional<tcp::session> client_;
};

}  // namespace

}  // namespace qorl::v6

int main(int argc, char** argv) {
    return qorl::v6::run_latency_test<qorl::v6::TcpProtocol>(argc, argv);
}
