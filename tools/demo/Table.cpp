/*
 * Builds and prints a plain text table with fixed columns. Rows are padded or cut to the header's
 * column count when they are added, so `print` can index every row by header column without
 * checks. Printing first measures each column across the header and all rows. It then writes the
 * header, a dashed rule of those widths, and the rows.
 */
#include "Table.h"

#include <algorithm>

namespace qvsdk::tools {

Table::Table(std::string title, std::vector<std::string> header)
    : title_(std::move(title)), header_(std::move(header)) {}

void Table::addRow(std::vector<std::string> cells) {
    // Short rows get empty cells and long rows are cut. With a three-column header, a four-cell
    // row loses its last cell.
    cells.resize(header_.size());
    rows_.push_back(std::move(cells));
}

void Table::print(std::ostream& out) const {
    out << "\n" << title_ << "\n";
    if (rows_.empty()) {
        out << "  (none)\n";
        return;
    }
    // Each width starts at the header cell's length and grows to the longest cell in that column.
    std::vector<std::size_t> widths(header_.size());
    for (std::size_t column = 0; column < header_.size(); ++column) {
        widths[column] = header_[column].size();
        for (const auto& row : rows_) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        // With the space written before each cell, every line is indented by two spaces.
        out << " ";
        for (std::size_t column = 0; column < cells.size(); ++column) {
            out << " " << cells[column];
            if (column + 1 < cells.size()) {
                // Pads each cell to its column width plus one space: "abc" in a 7-wide column gets
                // 5 spaces. The last column is never padded, so lines carry no trailing spaces.
                out << std::string(widths[column] - cells[column].size() + 1, ' ');
            }
        }
        out << "\n";
    };
    line(header_);
    std::vector<std::string> rule;
    for (const auto width : widths) {
        // The rule goes through `line` like any row, so its dashes line up under the header.
        rule.emplace_back(width, '-');
    }
    line(rule);
    for (const auto& row : rows_) {
        line(row);
    }
}

}  // namespace qvsdk::tools
