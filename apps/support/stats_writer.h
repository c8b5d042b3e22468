// Statistics reports as text: labelled columns, JSON or CSV. A writer belongs to one thread at a time.
#pragma once

#include <zyt/zyt.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

enum ZytStatsPrintFormat : int { FORMAT_INVALID = -1, FORMAT_COLUMNS, FORMAT_JSON, FORMAT_CSV };

/// Makes reports and leaves the printing to its caller. Every report ends with a line feed.
class ZytStatsWriter {
public:
    virtual ~ZytStatsWriter() = default;

    virtual std::string WriteStats(int sid, const CBytePerfMon& record) = 0;
    virtual std::string WriteBandwidth(double mbpsBandwidth) = 0;

    /// The local time, as 2024-03-05T14:07:09.004512+0100.
    static std::string print_timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    /// The key "pretty", with any value, gives each JSON value a line of its own.
    std::map<std::string, std::string> options;
};

/// The format that "default", "json" or "csv" names. What follows a comma goes into `extras`, which is otherwise left
/// as it is.
ZytStatsPrintFormat ParsePrintFormat(std::string format, std::string& extras);

/// A new writer, or null if `format` is none of the three.
std::shared_ptr<ZytStatsWriter> ZytStatsWriterFactory(ZytStatsPrintFormat format);
