// What an application chooses for all its media. Nothing guards these: it sets them before it creates any.
#pragma once

#include "apps/support/stats_writer.h"

#include <cstdint>
#include <memory>

/// The size of the application's reads and writes. The payload size of live connections follows it.
inline uint32_t transmit_chunk_size = ZYT_LIVE_MAX_PLSIZE;

/// Without a writer, no report is printed.
inline std::shared_ptr<ZytStatsWriter> transmit_stats_writer;

/// The number of successful reads, or writes, from one statistics or bandwidth report to the next; 0 for no reports.
inline int32_t transmit_stats_report = 0;
inline int32_t transmit_bw_report = 0;

/// Whether the counters run on from one statistics report to the next, instead of starting again.
inline bool transmit_total_stats = false;

/// Set by an application that prints its reports to standard output, which then cannot carry data.
inline bool g_stats_are_printed_to_stdout = false;
