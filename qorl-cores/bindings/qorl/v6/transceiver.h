// Owners of the transceiver controller object and of the SFP and QSFP cage
// handles taken from it: a cage holds a share of the object, and its handle
// goes before that share.
#pragma once

#include <cstdint>
#include <memory>

#include "qorl/cores_c/transceiver.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::transceiver {

// The object works on the controller core: the last share keeps a copy of
// the core, and so the tree, until it is destroyed.
using transceiver_ptr = std::shared_ptr<qorl_transceiver>;

// The first controller below core; null with errno when there is none.
inline transceiver_ptr create_transceiver(hw::v5::core const& core) {
    qorl_transceiver* made = qorl_transceiver_create(core.get());
    if (made == nullptr) {
        return nullptr;
    }
    return transceiver_ptr(made,
                           [core](qorl_transceiver* object) { qorl_transceiver_destroy(object); });
}

template <typename Handle, void (*Destroy)(Handle*)>
class cage {
  public:
    cage(transceiver_ptr owner, Handle* handle) : transceiver_(std::move(owner)), handle_(handle) {}
    cage(cage&&) noexcept = default;
    cage& operator=(cage&&) noexcept = default;

    Handle* get() const { return handle_.get(); }

  private:
    // Declared first, released last.
    transceiver_ptr transceiver_;
    std::unique_ptr<Handle, detail::destroy_with<Destroy>> handle_;
};

using sfp = cage<qorl_sfp, qorl_sfp_destroy>;
using qsfp = cage<qorl_qsfp, qorl_qsfp_destroy>;

// A failed result carries errno (ERANGE beyond the cages, ENOSYS for a QSFP
// cage that offers none of its lines).
inline hw::v5::result<sfp> get_sfp(transceiver_ptr const& owner, std::uint8_t index) {
    qorl_sfp* handle = qorl_transceiver_get_sfp(owner.get(), index);
    if (handle == nullptr) {
        return hw::v5::result<sfp>::failure();
    }
    return hw::v5::result<sfp>::success(sfp(owner, handle));
}

inline hw::v5::result<qsfp> get_qsfp(transceiver_ptr const& owner, std::uint8_t index) {
    qorl_qsfp* handle = qorl_transceiver_get_qsfp(owner.get(), index);
    if (handle == nullptr) {
        return hw::v5::result<qsfp>::failure();
    }
    return hw::v5::result<qsfp>::success(qsfp(owner, handle));
}

}  // namespace qorl::v6::transceiver
