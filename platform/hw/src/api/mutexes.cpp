// Named mutexes shared between processes.
#include "api/api.h"

using namespace qorl::hw;

extern "C" {

qorl_hw_shared_mutex* qorl_hw_shared_mutex_create(const char* name) {
    QORL_API_FAULT(nullptr);
    if (name == nullptr) {
        return fail_null<qorl_hw_shared_mutex>(EINVAL);
    }
    return guarded<qorl_hw_shared_mutex*>(nullptr, [&]() -> qorl_hw_shared_mutex* {
        auto backend = current_backend();
        // No errno is set here: current_backend has already set it when it gives null, and
        // mutex_open does the same for a negative slot.
        if (!backend) {
            return nullptr;
        }
        int slot = backend->mutex_open(name);
        if (slot < 0) {
            return nullptr;
        }
        auto* mutex = new qorl_hw_shared_mutex();
        // Sharing ownership of the backend keeps the slot number meaningful after drop_backend,
        // since a slot belongs to the backend that opened it.
        mutex->backend = backend;
        mutex->slot = slot;
        return mutex;
    });
}

int qorl_hw_shared_mutex_lock(qorl_hw_shared_mutex* mutex) {
    QORL_API_FAULT(-1);
    if (mutex == nullptr) {
        return fail(EINVAL);
    }
    // true asks the backend to wait for the mutex; trylock makes the same call with false.
    return mutex->backend->mutex_lock(mutex->slot, true);
}

int qorl_hw_shared_mutex_trylock(qorl_hw_shared_mutex* mutex) {
    QORL_API_FAULT(-1);
    if (mutex == nullptr) {
        return fail(EINVAL);
    }
    return mutex->backend->mutex_lock(mutex->slot, false);
}

int qorl_hw_shared_mutex_unlock(qorl_hw_shared_mutex* mutex) {
    QORL_API_FAULT(-1);
    if (mutex == nullptr) {
        return fail(EINVAL);
    }
    return mutex->backend->mutex_unlock(mutex->slot);
}

void qorl_hw_shared_mutex_destroy(qorl_hw_shared_mutex* mutex) {
    if (mutex == nullptr) {
        return;
    }
    // Closing the slot may change errno. It is put back so that a caller can destroy the mutex
    // while cleaning up and still report the earlier error.
    int saved = errno;
    // The slot must be closed before the delete, as both the backend and the slot number are read
    // from the handle.
    mutex->backend->mutex_close(mutex->slot);
    delete mutex;
    errno = saved;
}

}  // extern "C"
