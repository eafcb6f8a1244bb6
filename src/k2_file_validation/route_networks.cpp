// route_networks.txt: records only; references are judged later.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Makes one RouteNetworkRecord per data row, with both ids taken through raw_cell and no findings
// raised; the row is moved in only after they are read, and its line number goes with it.
std::vector<RouteNetworkRecord> validate_route_networks(const TableRef& table) {
  using namespace common;
  std::vector<RouteNetworkRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    RouteNetworkRecord r;
    r.network_id = raw_cell(row, "network_id");
    r.route_id = raw_cell(row, "route_id");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
