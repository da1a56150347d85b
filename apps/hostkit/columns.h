#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kavro::accesslogger::hostkit {

/// The columns of a record, in the order that every view and every export
/// shows them: the running number, the time of delivery, the sender's address
/// and name, and the six fields.
enum class Column {
    number,
    time,
    sender,
    name,
    item1,
    item2,
    item3,
    item4,
    item5,
    item6,
};
inline constexpr std::size_t columnCount = 10;

/// Every column, in order.
inline constexpr std::array<Column, columnCount> allColumns{
    Column::number, Column::time,  Column::sender, Column::name,  Column::item1,
    Column::item2,  Column::item3, Column::item4,  Column::item5, Column::item6};

/// What a column is called wherever a name stands for it. The names are
/// part of files that outlive a version (stores, exports, settings) and of
/// scripts that call the monitor: a name, once given, is kept.
struct ColumnNames {
    Column column;
    /// Its column in the store's `records` table.
    std::string_view sql;
    /// In machine-read exports: a CSV header, a JSON key.
    std::string_view key;
    /// In the window's settings (the highlight rules), by word so that a
    /// column added later does not shift the rules.
    std::string_view setting;
    /// In the monitor's options that choose stored records by a column
    /// (--where); empty for a column that they do not offer.
    std::string_view option;
};

/// Every column's names, in the order of allColumns: the one place that
/// spells them.
inline constexpr std::array<ColumnNames, columnCount> columnTable{{
    {Column::number, "number", "number", "number", ""},
    {Column::time, "received_us", "time", "time", ""},
    {Column::sender, "sender", "sender", "sender", "sender"},
    {Column::name, "name", "name", "name", "name"},
    {Column::item1, "item1", "item1", "field1", "item1"},
    {Column::item2, "item2", "item2", "field2", "item2"},
    {Column::item3, "item3", "item3", "field3", "item3"},
    {Column::item4, "item4", "item4", "field4", "item4"},
    {Column::item5, "item5", "item5", "field5", "item5"},
    {Column::item6, "item6", "item6", "field6", "item6"},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < columnCount; ++i) {
            if (columnTable[i].column != allColumns[i]) {
                return false;
            }
        }
        return true;
    }(),
    "columnTable lists the columns in the order of allColumns");

/// The names of `column`.
constexpr const ColumnNames& namesOf(Column column) {
    return columnTable[static_cast<std::size_t>(column)];
}

}  // namespace kavro::accesslogger::hostkit
