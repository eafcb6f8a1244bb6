#pragma once
// The reader of locations.geojson: structure findings, the location ids and the zone of each id.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k1_parse/k1.hpp"

namespace quellard::k1 {

// True when some feature yielded a polygon ring; findings go to `findings`, every feature id text to
// `location_ids` and the zone of each id with a ring to `polygons`.
bool parse_locations_geojson(std::string_view bytes, std::string_view file, NoticeSink& findings,
                             std::set<std::string>& location_ids, std::map<std::string, GeojsonZone>& polygons);

}  // namespace quellard::k1
