// Register drivers of the event collector (496), MTG (493) and event probe
// (494) cores of major 1. Internal: each accessor is one register access or
// one text read on the given core; the callers check the cores and lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorl/hw/hw.h"

// Whether core is a collector of major 1 (any minor), an MTG or a probe of
// major 1 and minor 1 or later.
bool qorl_hw_event_collector_1_accepts(const qorl_hw_core* core);
bool qorl_hw_mtg_1_accepts(const qorl_hw_core* core);
bool qorl_hw_event_probe_1_accepts(const qorl_hw_core* core);

// Texts: 0, or -1 with the errno of qorl_hw_read_str.
int qorl_hw_event_collector_1_read_name(qorl_hw_core* core, char* buffer, size_t size);
int qorl_hw_event_collector_1_read_stream_name(qorl_hw_core* core, char* buffer, size_t size);

int qorl_hw_mtg_1_get_ts_width(qorl_hw_core* core, uint8_t* bits);

int qorl_hw_event_probe_1_set_id(qorl_hw_core* core, uint8_t id);
int qorl_hw_event_probe_1_get_first_width(qorl_hw_core* core, uint8_t* bits);
int qorl_hw_event_probe_1_get_second_width(qorl_hw_core* core, uint8_t* bits);
int qorl_hw_event_probe_1_read_name(qorl_hw_core* core, char* buffer, size_t size);
int qorl_hw_event_probe_1_read_collector_name(qorl_hw_core* core, char* buffer, size_t size);
int qorl_hw_event_probe_1_get_enable(qorl_hw_core* core, uint8_t* enabled);
int qorl_hw_event_probe_1_set_enable(qorl_hw_core* core, bool enabled);
int qorl_hw_event_probe_1_get_drop_count(qorl_hw_core* core, uint32_t* count);
int qorl_hw_event_probe_1_get_packet_count(qorl_hw_core* core, uint32_t* count);
