// When reports fall due, and their printing.
#include "apps/media/reporter.h"

#include "apps/media/settings.h"

#include <iostream>

namespace {

bool isDue(uint32_t counter, uint32_t period)
{
    return period != 0 && counter % period == period - 1;
}

} // namespace

void Reporter::count(ZYTSOCKET socket, std::ostream& out)
{
    const uint32_t counter = counter_++;
    const bool bandwidthDue = isDue(counter, transmit_bw_report);
    const bool statsDue = isDue(counter, transmit_stats_report);
    if (!bandwidthDue && !statsDue)
        return;

    // Even without a writer, the interval starts again. A connection that has ended can still be read, but has no
    // statistics any more.
    CBytePerfMon record{};
    if (zyt_bstats(socket, &record, statsDue && !transmit_total_stats) == ZYT_ERROR || !transmit_stats_writer)
        return;

    if (bandwidthDue)
        std::cerr << transmit_stats_writer->WriteBandwidth(record.mbpsBandwidth) << std::flush;
    if (statsDue)
        out << transmit_stats_writer->WriteStats(socket, record) << std::flush;
}
