#pragma once
// The Turkish words that findings carry as values (observed and expected values, labels, reasons) rather than as
// messages. A report shows them as they are in every language, so each is written here once, under a name, and a
// check names the value instead of spelling it.
#include <cstddef>
#include <string>
#include <string_view>

namespace quellard::i18n::turkish {

// An empty cell, where a value was expected or where none should be.
inline constexpr std::string_view kEmpty = "(boş)";
// An empty cell that the feed's readers take as 0.
inline constexpr std::string_view kEmptyImplicitZero = "(boş → örtük 0)";
// A cell that has to hold something.
inline constexpr std::string_view kFilled = "dolu";
// The same, for an id whose column K4 finds blank.
inline constexpr std::string_view kFilledInParentheses = "(dolu)";
// A Japanese translation that has to be given in kana.
inline constexpr std::string_view kFilledJapaneseKana = "dolu Japonca kana";

// What a cell of a numeric column should hold.
inline constexpr std::string_view kInteger = "tam sayı";
inline constexpr std::string_view kNonNegativeInteger = "negatif olmayan tam sayı";
inline constexpr std::string_view kNonZeroInteger = "0 dışında tam sayı";
inline constexpr std::string_view kDecimalNumber = "ondalık sayı";
inline constexpr std::string_view kNumericValue = "sayısal değer";

// What a cell of a text column should hold.
inline constexpr std::string_view kHttpUrl = "http:// veya https:// URL";
inline constexpr std::string_view kPhoneNumber = "telefon numarası";
inline constexpr std::string_view kPermanentZipUrl = "kalıcı URL .../dosya.zip";
inline constexpr std::string_view kRouteIdOfRoutes = "routes.txt'te tanımlı route_id";

// A text of `length` characters, and the most a sign or name may have.
std::string characters(std::string_view length);
std::string at_most_characters(std::string_view most);

// The fare media types whose missing name is reported.
inline constexpr std::string_view kPhysicalTransitCard = "fiziksel transit kartı";
inline constexpr std::string_view kMobileApp = "mobil uygulama";

// An id column that must be filled and hold each id once.
inline constexpr std::string_view kFilledAndUnique = "dolu ve tekil";
// An attribution that names no role.
inline constexpr std::string_view kAtLeastOneRole = "en az bir rol = 1";
// A station without a pathway a wheelchair can take.
inline constexpr std::string_view kAtLeastOneAccessiblePath = "max_slope ≤ 8% ve min_width ≥ 0.9m olan en az 1 path";
// A frequency period that ends before it starts.
inline constexpr std::string_view kAfterStartTime = "start_time'dan sonra";
// The transfer types a planner that ignores in-seat transfers knows.
inline constexpr std::string_view kTransferTypesZeroToThree = "0, 1, 2 veya 3";
// A location group id that is also the id of a feature of locations.geojson and of a stop.
inline constexpr std::string_view kStopIdAlsoGeojsonId = "stops.stop_id (locations.geojson id ile)";

// A trip's direction in the name index.
inline constexpr std::string_view kOutbound = "Gidiş";
inline constexpr std::string_view kInbound = "Dönüş";

// Periods of frequencies.txt that overlap.
inline constexpr std::string_view kNoOverlapWithPrevious = "önceki dönemle çakışmamalı";
// A feed with trips and no stop_times.txt rows.
inline constexpr std::string_view kNoStopTimes = "0 stop_times kaydı";
// A shape_dist_traveled that has to grow along the shape or trip.
inline constexpr std::string_view kIncreasingDistance = "artan dist";
// A pair of stops whose time apart asks to be looked at.
inline constexpr std::string_view kToBeReviewed = "inceleyin";
// A postal code of an operator of a Japanese feed.
inline constexpr std::string_view kSevenAsciiDigits = "7 ASCII rakam";
// A shape whose shape_dist_traveled is given at some of its points only.
inline constexpr std::string_view kValueAtEveryShapePoint = "tüm shape noktalarında değer";
// A trip's stop_times.txt rows not written one after another.
inline constexpr std::string_view kScatteredRows = "dağınık satırlar";
inline constexpr std::string_view kGroupedByTrip = "trip'e göre gruplu";
// In-seat transfers between trips of different route types.
inline constexpr std::string_view kSameRouteTypeInSeat = "from_trip_id ve to_trip_id aynı route_type";

// A stop_headsign holding the forbidden character `c`.
std::string contains_character(char c);
// A stop name that should contain its parent's name.
std::string must_contain(std::string_view parent_name);
// Fares without an agency, counted.
std::string fare_count(std::size_t count);
// Two flexible zones of one trip that overlap.
std::string zone_pair(std::string_view a, std::string_view b);
// A shape with `with_distance` of its `points` points giving shape_dist_traveled.
std::string shape_points_with_distance(std::size_t with_distance, std::size_t points);
// A stop at (lat, lon), `km` from the feed's median.
std::string position_from_median(double lat, double lon, double km);
// At most `km` from the feed's median.
std::string within_km_of_median(double km);
// Two stops served in the same minute, `km` apart.
std::string zero_duration(double km);
// No time between two stops `metres` apart.
std::string zero_seconds_over(double metres);
// At least `previous` (already written as the report writes it), as the row before.
std::string at_least_previous(std::string_view previous);
// The days a combination of services runs: "A+B: 3 gün".
std::string combination_days(std::string_view combination, std::size_t days);

// Why a feed's files are not at the root of its archive.
std::string files_under_root_prefix(std::string_view prefix);
inline constexpr std::string_view kFilesInSeveralFolders =
    "GTFS .txt dosyaları birden fazla/derin alt dizinde bulundu; kök keşfi güvenli değil";

// The errors of a file's CSV form.
inline constexpr std::string_view kQuoteInUnquotedField = "tırnaksız alan tırnak işareti içeriyor";
inline constexpr std::string_view kTextAfterClosingQuote = "kapanış tırnağından sonra karakter var";
inline constexpr std::string_view kUnclosedQuote = "Kapanmamış tırnak işareti (unclosed quote)";
inline constexpr std::string_view kHeaderTooLong = "Başlık satırı ilk 16 MiB içinde bitmiyor (header too long)";
inline constexpr std::string_view kRecordTooLong = "Kayıt 16 MiB içinde bitmiyor (record too long)";

// Why a polygon of locations.geojson is not valid; ring 0 is the outer ring, ring k > 0 the k-th hole.
std::string ring_name(std::size_t ring);
inline constexpr std::string_view kOuterRingSelfIntersects = "dış ring kendini kesiyor";
inline constexpr std::string_view kOuterRingTouchesItself = "dış ring kendine dokunuyor — iç kısım bölünüyor";
std::string hole_self_intersects(std::size_t hole);
std::string hole_touches_itself(std::size_t hole);
std::string hole_crosses_outer_ring(std::size_t hole);
std::string holes_cross(std::size_t a, std::size_t b);
std::string holes_nested(std::size_t a, std::size_t b);
std::string rings_touch_at_several_points(std::size_t a, std::size_t b, std::size_t contacts);
std::string ring_contacts_close_a_cycle(std::size_t a, std::size_t b);

}  // namespace quellard::i18n::turkish
