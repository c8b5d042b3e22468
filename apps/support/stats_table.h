// The fields of a statistics record that reports show. The table never changes; runs on any thread.
#pragma once

#include <zyt/zyt.h>

#include <array>
#include <memory>
#include <ostream>
#include <string_view>

enum ZytStatCat { STAT_GENERAL, STAT_WINDOW, STAT_LINK, STAT_SEND, STAT_RECV };

/// The JSON object of each ZytStatCat. The general fields have none of their own.
inline constexpr std::array<std::string_view, 5> zyt_json_cat_names{"", "window", "link", "send", "recv"};

/// One printable field, whatever its type.
struct ZytStatData {
    ZytStatData(ZytStatCat group, std::string_view key, std::string_view column)
        : category(group), name(key), longName(column)
    {}
    virtual ~ZytStatData() = default;

    /// Writes the field's value with the stream's current formatting.
    virtual std::ostream& PrintValue(std::ostream& out, const CBytePerfMon& record) const = 0;

    ZytStatCat category;
    std::string_view name;     ///< The JSON key, unique within its category.
    std::string_view longName; ///< The CSV column.
};

/// In the order of printing: the general fields first, and those of one category together.
extern const std::array<std::unique_ptr<const ZytStatData>, 37> g_ZytStatsTable;
