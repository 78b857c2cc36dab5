// Owners of XML core description sets and of single descriptions.
#pragma once

#include <qorl/hw/hw.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "qorl/hw/v5/result.h"

namespace qorl::hw::v5 {

// Owns one description handle. Copies share it, and the last one to go destroys it, so a handle
// given to the constructor must not be destroyed elsewhere.
class core_description {
  public:
    struct named_register {
        std::string name;
        qorl_hw_register_description description{};
    };

    // Callers rule out null first: a shared_ptr built with a deleter calls it even for a null
    // pointer.
    explicit core_description(qorl_hw_core_description* handle)
        : description_(handle, &qorl_hw_core_descr_destroy) {}

    qorl_hw_core_description* get() const { return description_.get(); }

  private:
    std::shared_ptr<qorl_hw_core_description> description_;
};

// Copies share one set until merge() is called on one of them, which gives that copy a new set and
// leaves the others with the old.
class core_descriptions {
  public:
    static core_descriptions from_scratch() {
        qorl_hw_core_descriptions* set = qorl_hw_core_descriptions_from_scratch();
        if (set == nullptr) {
            throw std::system_error(errno, std::generic_category());
        }
        return core_descriptions(set);
    }

    // Unlike from_scratch(), a failure here is an answer and not an exception, so the caller
    // decides how much it matters.
    static result<core_descriptions> from_xml(std::string const& path) {
        qorl_hw_core_descriptions* set = qorl_hw_core_descriptions_from_xml(path.c_str());
        if (set == nullptr) {
            return result<core_descriptions>::failure();
        }
        return result<core_descriptions>::success(core_descriptions(set));
    }

    // This set with other merged over it.
    void merge(core_descriptions const& other) {
        // The merged set is a separate object, checked before the old one is let go, so a failed
        // merge leaves this set as it was.
        qorl_hw_core_descriptions* merged = qorl_hw_core_descriptions_merge(get(), other.get());
        if (merged == nullptr) {
            throw std::system_error(errno, std::generic_category());
        }
        set_.reset(merged, &qorl_hw_core_descriptions_destroy);
    }

    result<core_description> find(qorl_hw_core_descriptor const& descriptor) const {
        qorl_hw_core_description* found =
            qorl_hw_core_descriptions_find_by_desc(get(), &descriptor);
        if (found == nullptr) {
            return result<core_description>::failure();
        }
        // The description gets an owner of its own, which will destroy it.
        return result<core_description>::success(core_description(found));
    }

    qorl_hw_core_descriptions* get() const { return set_.get(); }

  private:
    explicit core_descriptions(qorl_hw_core_descriptions* set)
        : set_(set, &qorl_hw_core_descriptions_destroy) {}

    std::shared_ptr<qorl_hw_core_descriptions> set_;
};

}  // namespace qorl::hw::v5
