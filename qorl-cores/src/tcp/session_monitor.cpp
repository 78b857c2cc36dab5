// The session monitor: the states of a set of sessions of one stack, read one
// by one, and those that changed since they were last reported.
#include <cerrno>
#include <cstdlib>

#include "frame.h"
#include "qorl/cores_c/tcp_session_monitor.h"

using qorl::cores::fail;

namespace {

// Watches chosen sessions of one stack and tells which changed state since the caller was last
// told. Adding a session records its state at that moment as the baseline; a poll reads the
// current states, compares them with last_reported and moves the baseline only for events handed
// out. The list is sorted by session index without duplicates, and the poll relies on this to
// match events to entries. It has no lock of its own, so calls on one monitor must not overlap,
// and the stack must outlive the monitor.
struct entry {
    qorl_tcp_session session;
    qorl_tcp_state last_reported;
    entry* next;
};

}  // namespace

struct qorl_tcp_session_monitor {
    qorl_tcp* tcp;
    entry* head;  // ascending session index, no duplicates
    size_t count;
};

extern "C" {

qorl_tcp_session_monitor* qorl_tcp_session_monitor_create(qorl_tcp* tcp) {
    auto* monitor = qorl::cores::allocate_for<qorl_tcp_session_monitor>(tcp);
    if (monitor == nullptr) {
        return nullptr;
    }
    monitor->tcp = tcp;
    return monitor;
}

void qorl_tcp_session_monitor_destroy(qorl_tcp_session_monitor* monitor) {
    if (monitor == nullptr) {
        return;
    }
    for (entry* e = monitor->head; e != nullptr;) {
        // Read before the free, since e is gone afterwards.
        entry* next = e->next;
        std::free(e);
        e = next;
    }
    std::free(monitor);
}

int qorl_tcp_session_monitor_add_session(qorl_tcp_session_monitor* monitor,
                                         const qorl_tcp_session* session) {
    if (monitor == nullptr || session == nullptr || session->stack != monitor->tcp) {
        return fail(EINVAL);
    }
    // place is the address of the link to change, so inserting at the head, in the middle or at
    // the end is the same code. With 2 and 5 in the list, 3 stops at the link that points to 5.
    entry** place = &monitor->head;
    while (*place != nullptr && (*place)->session.index < session->index) {
        place = &(*place)->next;
    }
    if (*place != nullptr && (*place)->session.index == session->index) {
        return fail(EEXIST);
    }
    const int saved = errno;
    qorl_tcp_state state = QORL_TCP_STATE_CLOSED;
    // Read before anything is allocated or linked, so that a failure leaves the monitor as it was.
    if (qorl_tcp_session_get_state(session, &state) != 0) {
        return -1;
    }
    auto* added = static_cast<entry*>(std::malloc(sizeof(entry)));
    if (added == nullptr) {
        return -1;
    }
    *added = entry{*session, state, *place};
    *place = added;
    ++monitor->count;
    errno = saved;
    return 0;
}

int qorl_tcp_session_monitor_remove_session(qorl_tcp_session_monitor* monitor,
                                            const qorl_tcp_session* session) {
    if (monitor == nullptr || session == nullptr || session->stack != monitor->tcp) {
        return fail(EINVAL);
    }
    for (entry** place = &monitor->head; *place != nullptr; place = &(*place)->next) {
        if ((*place)->session.index == session->index) {
            entry* removed = *place;
            *place = removed->next;
            std::free(removed);
            --monitor->count;
            return 0;
        }
    }
    return fail(ESRCH);
}

size_t qorl_tcp_session_monitor_count(const qorl_tcp_session_monitor* monitor) {
    return monitor == nullptr ? 0 : monitor->count;
}

ssize_t qorl_tcp_session_monitor_poll_events(qorl_tcp_session_monitor* monitor,
                                             qorl_tcp_session_monitor_event* events,
                                             size_t capacity) {
    if (monitor == nullptr || events == nullptr) {
        return fail(EINVAL);
    }
    const int saved = errno;
    // Counts changes beyond capacity too. With capacity 2 and changes in sessions 1, 4 and 7, the
    // result is 3, events holds 1 and 4, and 7 is found again by the next poll. A capacity of 0
    // only counts.
    size_t changed = 0;
    for (const entry* e = monitor->head; e != nullptr; e = e->next) {
        qorl_tcp_state state = QORL_TCP_STATE_CLOSED;
        if (qorl_tcp_session_get_state(&e->session, &state) != 0) {
            const int error = errno;
            QORL_LOG(1, "Failed to get state of session '%u'\n",
                     static_cast<unsigned>(e->session.index));
            errno = error;
            // Nothing is taken as reported: the caller sees only the
            // failure, so every change of this poll must come again.
            return -1;
        }
        if (state == e->last_reported) {
            continue;
        }
        if (changed < capacity) {
            events[changed] = qorl_tcp_session_monitor_event{e->session.index, state};
        }
        ++changed;
    }
    // The events are in list order: commit each to its entry.
    const size_t written = changed < capacity ? changed : capacity;
    size_t k = 0;
    // k moves on only at a match; since both sequences ascend by index, one pass is enough.
    for (entry* e = monitor->head; e != nullptr && k < written; e = e->next) {
        if (events[k].session_id == e->session.index) {
            e->last_reported = events[k].state;
            ++k;
        }
    }
    errno = saved;
    return static_cast<ssize_t>(changed);
}

}  // extern "C"
