#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qvsdk::tools {

/// A text table: a title, a header row and rows of cells, printed with each column as wide as its
/// widest cell. A table without rows prints its title and "(none)".
class Table {
public:
    Table(std::string title, std::vector<std::string> header);

    void addRow(std::vector<std::string> cells);
    bool empty() const { return rows_.empty(); }

    void print(std::ostream& out) const;

private:
    std::string title_;
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace qvsdk::tools
