// The route and trip quality task: single-trip and inactive routes, unlabelled trips, headsigns naming a stop on
// the way, route URLs and long names, shared stop URLs and overlapping flexible windows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

#include "k6_analytics/quality/url_normalize.hpp"
#include "k6_analytics/quality/words.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_quality_feed.hpp"

using namespace quellard;
using namespace quellard::testing;

namespace {

// The index is built anew at each call, so a test may edit f.feed or f.derived and call run again
// to see the effect. A test that kept an index across such an edit would judge new rows by old
// lookups.
std::vector<Notice> run(const QualityFeed& f) {
  const k6::K6Index index = f.index();
  return k6::route_trip_quality(f.feed, f.derived, index);
}

// Each pair is normalized separately and the results are compared with ==, so the expected value
// says whether two spellings count as one address. The unequal pairs matter as much as the equal
// ones: they fix what normalizing must leave alone.
TEST(NormalizeHttpUrl, SpellingsOfOneAddress) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Scheme and host lose their case, the scheme's own default port goes, dot segments are resolved
  // and surrounding blanks are cut. A missing path equals "/", but "/x" and "/x/" stay apart, and
  // so do a bare "?" or "#" and none at all. Hosts are compared in their final form: 0x7f.1 is 127
  // followed by 1 in the last place, so it equals 127.0.0.1.
  const Case cases[] = {
      {"HTTP://Example.ORG", "http://example.org/", true},
      {"http://a.org:80/x", "http://a.org/x", true},
      {"https://a.org:443", "https://a.org", true},
      {"https://a.org:80/", "https://a.org/", false},  // 80 is not the https default
      {"http://a.org/x", "http://a.org/x/", false},
      {"http://a.org/x?", "http://a.org/x", false},
      {"http://a.org/x#", "http://a.org/x", false},
      {"http://a.org/a/./b/../c", "http://a.org/a/c", true},
      {"  http://a.org/\t", "http://a.org", true},
      {"http://a.org/%7e", "http://a.org/~", false},  // escapes are not decoded
      {"http://0x7f.1/", "http://127.0.0.1", true},
      {"http://[0:0::1]/", "http://[::1]", true},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/", true},
      {"http:\\\\a.org\\x", "http://a.org/x", true},
      {"http://u@a.org/", "http://a.org/", false},
  };
  for (const Case& c : cases) {
    auto a = k6::normalize_http_url(c.a);
    auto b = k6::normalize_http_url(c.b);
    // Both results are optional, and the next check dereferences them, so a failed parse has to
    // end the test here.
    ASSERT_TRUE(a && b) << c.a << " | " << c.b;
    EXPECT_EQ(*a == *b, c.equal) << c.a << " | " << c.b;
  }
}

// Other schemes, relative references, an empty host, a bad port and a malformed host all give no
// value rather than a partly filled one. 99999 is above the highest port 65535, 256 is above the
// highest octet 255, and [1::2::3] shortens zeros twice, which leaves its length undefined.
TEST(NormalizeHttpUrl, NotAnHttpAddress) {
  for (const char* text :
       {"", "ftp://a.org/", "mailto:x@a.org", "/relative/path", "a.org", "http://", "http://u@/x",
        "http://a.org:99999/", "http://a.org:8x/", "http://[1::2::3]/", "https://a b.org/", "http://1.2.3.256/"}) {
    EXPECT_FALSE(k6::normalize_http_url(text)) << text;
  }
}

// The shown text is written from the parsed fields, not copied from the input, so it also reveals
// how the input was split.
TEST(NormalizeHttpUrl, DisplayForm) {
  struct Case {
    const char* url;
    const char* shown;
  };
  // With two @ signs the last one ends the user part, so the first is shown as %40. A space
  // becomes %20 in path, query and fragment, while the apostrophe is escaped in the query. An
  // empty password loses its colon, and an empty but present query keeps its question mark.
  const Case cases[] = {
      {"HTTPS://A.org", "https://a.org/"},
      {"http://user:pw@a.org:8080/p?q=1#f", "http://user:pw@a.org:8080/p?q=1#f"},
      {"http://:pw@a.org/", "http://a.org/"},  // a password without user name is not shown
      {"http://user:@a.org/", "http://user@a.org/"},
      {"http://a.org?", "http://a.org/?"},
      {"http://a.org/a b?c d#e f", "http://a.org/a%20b?c%20d#e%20f"},
      {"http://a.org/?it's", "http://a.org/?it%27s"},
      {"http://a@b@c.org/", "http://a%40b@c.org/"},
  };
  for (const Case& c : cases) {
    auto url = k6::normalize_http_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(k6::display_normalized_url(*url), c.shown) << c.url;
  }
  // Fields compare in order: the scheme first, then user name, and an absent part sorts first.
  EXPECT_LT(*k6::normalize_http_url("http://z.org/"), *k6::normalize_http_url("https://a.org/"));
  // The two addresses differ in the query alone: absent in the first, present but empty in the
  // second. The order must tell them apart just as equality does, or a sorted container would
  // merge two addresses that are not equal.
  EXPECT_LT(*k6::normalize_http_url("http://a.org/"), *k6::normalize_http_url("http://a.org/?"));
}

// A hit counts when the characters on both sides of it are neither letters nor digits, or when the
// text ends there.
TEST(ContainsWholeWord, BoundariesAreLettersAndDigits) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool found;
  };
  // A hit that fails the boundary test must not end the search. In "x1010 10" the hits inside
  // x1010 touch a letter or a digit, and the last one stands alone, so the answer is true.
  // "büyükölçü" shows that the neighbour is read as a whole UTF-8 character, since the needle
  // begins with a character of several bytes.
  const Case cases[] = {
      {"line 10 express", "10", true}, {"line 100", "10", false},
      {"10-express", "10", true},      {"x1010 10", "10", true},
      {"x1010", "10", false},          {"aaa", "aa", false},
      {"ekspres ölçü", "ölçü", true},  {"büyükölçü", "ölçü", false},
      {"express", "express", true},    {"٣10", "10", false},  // an Arabic-Indic digit is a digit
  };
  for (const Case& c : cases) EXPECT_EQ(k6::contains_whole_word(c.haystack, c.needle), c.found) << c.haystack;
}

TEST(RouteTripQuality, SingleTripAndInactiveRoutes) {
  // The trips per route are R1 one, R2 two, R3 one and GHOST two. GHOST is missing from the routes
  // and is still counted, because the counts follow the route_id of the trips.
  QualityFeed f;
  // R2 has no short name and R3 an empty one. R3 must then be labelled by its id in the messages,
  // while R1 is labelled '1'.
  f.route({"R1", "1"}).route({"R2"}).route({"R3", ""});
  f.trip({"T1", "R1", "WD"});                            // line 2: the only trip of R1
  // One trip on a running service is enough to keep R2 active, even though T3 runs on no day. Its
  // two trips also keep it out of TRP_013.
  f.trip({"T2", "R2", "WD"}).trip({"T3", "R2", "OFF"});  // R2: one active trip
  f.trip({"T4", "R3", ""});                              // R3: no service
  f.trip({"T5", "GHOST", "OFF"}).trip({"T6", "GHOST", "NONE"});
  f.trip({"T7", "", "WD"});  // no route: counted nowhere
  // OFF is given without dates and NONE is not given at all. Both must count as having no active
  // day, which leaves GHOST without an active trip.
  f.runs("WD", {20260101}).runs("OFF", {});

  const std::vector<Notice> out = run(f);
  // GHOST is absent here because it has two trips, not because it is unknown.
  EXPECT_EQ(entity_ids(out, "TRP_013"), (std::vector<std::string>{"R1", "R3"}));
  // The notice describes the single trip, so its line and service come from trips.txt although the
  // entity is the route.
  for (const Notice& n : of_rule(out, "TRP_013")) {
    EXPECT_EQ(n.observed_value, "1");
    EXPECT_EQ(n.file, "trips.txt");
    if (n.entity_id == "R1") {
      EXPECT_EQ(n.line, 2u);
      // A service is carried over when the trip names one. An empty service_id, as on T4, has to
      // stay unset instead of becoming an empty string.
      EXPECT_EQ(n.service_id, "WD");
      EXPECT_EQ(n.message, "'1' hattında yalnızca 1 sefer var — düşük frekans sinyali.");
    } else {
      EXPECT_FALSE(n.service_id);  // the trip names no service
      EXPECT_EQ(n.message, "'R3' hattında yalnızca 1 sefer var — düşük frekans sinyali.");
    }
  }
  EXPECT_EQ(entity_ids(out, "RTS_016"), (std::vector<std::string>{"GHOST", "R3"}));
  for (const Notice& n : of_rule(out, "RTS_016")) {
    // GHOST and R3 both lack a usable short name, so their label is the id and one expected text
    // serves both.
    EXPECT_EQ(n.message, "'" + *n.entity_id + "' hattının hiçbir seferinde aktif takvim günü yok.");
    EXPECT_FALSE(n.line);
  }

  // Without a service calendar every route with a trip is inactive.
  f.derived.calendar_bitmap.clear();
  // T2 had kept R2 active through WD, and with the bitmap empty that support is gone. T7 has no
  // route, so it adds no name even now.
  EXPECT_EQ(entity_ids(run(f), "RTS_016"), (std::vector<std::string>{"GHOST", "R1", "R2", "R3"}));
}

TEST(RouteTripQuality, TripsWithoutLabel) {
  QualityFeed f;
  // A long name on the route excuses its trips. BARE and SHORT have none, so their trips depend on
  // their own headsign or short name.
  f.route({"NAMED", "", "Ring"}).route({"BARE", ""}).route({"SHORT", "5"});
  f.trip({"T1", "BARE"});                   // reported, with its departure
  f.trip({"T2", "BARE", "", "", "", "S"});  // a short name is a label
  f.trip({"T3", "NAMED"});                  // the route has a long name
  f.trip({"T4", "GHOST"});                  // a route routes.txt lacks
  f.trip({"T5", "SHORT", "", "", " "});     // a blank headsign counts as set
  f.trip({"T6", "BARE"});                   // no stop_times: no departure
  // The first row has no arrival, so the time must come from its departure. 07:05:30 is shown as
  // 07:05: seconds are cut, not rounded up to 07:06.
  f.rows("T1", {{"A", k2::common::kTimeAbsent, hms(7, 5, 30)}, {"B", hms(7, 9), hms(7, 9)}});
  // A service day may run past 24 hours, so 25:07:59 stays 25:07 and is not turned into 01:07.
  f.rows("T4", {{"A", k2::common::kTimeAbsent, hms(25, 7, 59)}});

  const std::vector<Notice> out = run(f);
  const auto found = of_rule(out, "TRP_011");
  // T1, T4 and T6 remain, in feed order. The count is fatal because the checks below index into
  // the list.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].entity_id, "T1");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].field, "trip_headsign");
  EXPECT_EQ(found[0].message,
            "'BARE' hattının 07:05 kalkışlı seferinde yön adı (trip_headsign) ve kısa ad girilmemiş — yolcu bilgisi "
            "yok.");
  EXPECT_EQ(found[1].message,
            "'GHOST' hattının 25:07 kalkışlı seferinde yön adı (trip_headsign) ve kısa ad girilmemiş — yolcu bilgisi "
            "yok.");
  EXPECT_EQ(found[2].entity_id, "T6");
  // Without a departure the whole phrase about the time is left out of the message, so no empty
  // time appears in it.
  EXPECT_EQ(found[2].message,
            "'BARE' hattının seferinde yön adı (trip_headsign) ve kısa ad girilmemiş — yolcu bilgisi yok.");
}

// Stops K, M, N, P and the platforms M1, M2 (of station MS) and N1, N2 (of station NS).
QualityFeed headsign_feed() {
  // MS and NS exist only as parent_station values and have no stop of their own. The grouping of
  // platforms therefore has to work from the parent text, and " MS " with blanks is meant as the
  // same station as "MS".
  QualityFeed f;
  f.route({"R", "9"});
  for (auto [id, name, parent] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"K", "Kadıköy", nullptr},
                                                                      {"M", "Moda", nullptr},
                                                                      {"N", "Nişantaşı", nullptr},
                                                                      {"P", "Pendik", nullptr},
                                                                      {"M1", "Moda", " MS "},
                                                                      {"M2", "Moda", "MS"},
                                                                      {"N1", "Kuzey", "NS"},
                                                                      {"N2", "Güney", "NS"},
                                                                      {"I", "istasyon", nullptr}}) {
    StopSpec s{id, name};
    // A null parent marks a stop outside any station. The field is left unset for it, because a
    // string cannot be built from a null pointer.
    if (parent) s.parent_station = parent;
    f.stop(s);
  }
  return f;
}

// A headsign is reported when it names a stop the trip passes before its end. It is not reported
// when the last stop bears the name, when the trip starts and ends at one stop or station, or when
// the named station is visited more than once, since the name may then serve a loop.
TEST(RouteTripQuality, HeadsignNamesAStopOnTheWay) {
  struct Case {
    const char* what;
    std::vector<std::string> stops;
    const char* headsign;
    bool reported;
  };
  // For K, M1, M2, N the two platforms of MS follow each other and make one visit, so Moda is
  // reported; counted as two visits it would be excused. For K, M, N1, N2 the end is N2, named
  // Güney. N1 shares its station but has another name, so Kuzey is still an intermediate stop.
  const Case cases[] = {
      {"an intermediate stop, other case and blanks", {"K", "M", "N"}, "  MODA ", true},
      {"the last stop's own name", {"K", "M", "N"}, "Nişantaşı", false},
      {"the first stop is not excluded", {"K", "M", "N"}, "kadıköy", true},
      {"back at the start", {"K", "M", "K"}, "Moda", false},
      {"from one platform to another of one station", {"N1", "K", "N2"}, "Kadıköy", false},
      {"a station visited twice", {"K", "M", "N", "M", "P"}, "Moda", false},
      {"consecutive platforms of one station are one visit", {"K", "M1", "M2", "N"}, "Moda", true},
      {"another platform of the last station", {"K", "M", "N1", "N2"}, "Kuzey", true},
      {"the last stop passed earlier", {"K", "N", "M", "N"}, "Nişantaşı", false},
      {"no stop of that name", {"K", "M", "N"}, "Taksim", false},
      {"dotted capital I is not plain i", {"K", "I", "N"}, "İstasyon", false},
  };
  for (const Case& c : cases) {
    // Each case gets a feed of its own, so the line numbers and rows of one case cannot reach the
    // next.
    QualityFeed f = headsign_feed();
    f.trip({"T", "R", "", "", c.headsign});
    f.stops_of("T", c.stops);
    const auto found = of_rule(run(f), "TRP_020");
    EXPECT_EQ(found.size(), c.reported ? 1u : 0u) << c.what;
  }

  QualityFeed f = headsign_feed();
  // ONE serves a single stop, which is its first and its last, so it must stay silent. BLANK has a
  // headsign with nothing left after trimming, which names no stop.
  f.trip({"T", "R", "", "", "  Moda "}).trip({"ONE", "R", "", "", "Moda"}).trip({"BLANK", "R", "", "", "  "});
  f.trip({"ORPHAN", "", "", "", "Moda"});
  // M and N have no times, and the departure in the message comes from the first row. The checks
  // below also show that the headsign is quoted trimmed, as 'Moda'.
  f.rows("T", {{"K", k2::common::kTimeAbsent, hms(8, 0)}, {"M"}, {"N"}});
  f.stops_of("ONE", {"M"});
  f.stops_of("BLANK", {"K", "M", "N"});
  // M stands alone and M1 belongs to MS, so these are two stations with one name. Visits are
  // counted by station, not by name; counted by name this trip could be taken for one that calls
  // twice.
  f.stops_of("ORPHAN", {"K", "M", "M1", "N"});
  const auto found = of_rule(run(f), "TRP_020");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "T");
  EXPECT_EQ(found[0].observed_value, "Moda");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].message,
            "'9' hattının 08:00 kalkışlı seferinde yön adı 'Moda' terminal durak değil, ara durak adıyla eşleşiyor.");
  // Two matching stops of two stations, each visited once; a trip without a route has an empty label.
  EXPECT_EQ(found[1].entity_id, "ORPHAN");
  EXPECT_EQ(found[1].message, "'' hattının seferinde yön adı 'Moda' terminal durak değil, ara durak adıyla eşleşiyor.");
}

// The fourth value of each row is its stop_sequence. The test edits the stored rows in place and
// runs again, so the position of a row stays fixed while its sequence changes.
TEST(RouteTripQuality, HeadsignVisitsInSequenceOrder) {
  // A row without a stop_sequence counts as 0 for the last row and for the order of visits.
  QualityFeed f = headsign_feed();
  f.trip({"T", "R", "", "", "Moda"});
  f.rows("T", {{"K", 0, 0, 1}, {"M", 0, 0, 2}, {"N", 0, 0, 3}, {"M", 0, 0, 4}});
  EXPECT_TRUE(of_rule(run(f), "TRP_020").empty());  // M is the last stop
  // The last stored row, M, now sorts as 0. The order becomes M (0), K (1), M (2), N (3), so the
  // end moves from M to N. The result is still empty, but now because of the double visit.
  f.feed.stop_times.rows.back().stop_sequence = k2::kNoSequence;
  // Now N ends the trip, and the visits M, K, M, N count M twice.
  EXPECT_TRUE(of_rule(run(f), "TRP_020").empty());
  // An explicit 0 has to act exactly like the missing sequence. With it in place, replacing the
  // other M by P leaves a single visit to M, and the same headsign becomes a finding.
  f.feed.stop_times.rows.back().stop_sequence = 0;
  f.feed.stop_times.rows[1].stop_index = f.stop_index("P");  // M (0), K, P, N: M once, and first
  EXPECT_EQ(of_rule(run(f), "TRP_020").size(), 1u);

  // A trip of the stops of one reported before it, but with a row without a sequence, is judged on its own.
  QualityFeed g = headsign_feed();
  // Both trips have the same route, headsign and stored stops. A result kept from A and reused for
  // B on those grounds alone would be wrong.
  g.trip({"A", "R", "", "", "Moda"}).trip({"B", "R", "", "", "Moda"});
  g.rows("A", {{"K", 0, 0, 1}, {"M", 0, 0, 2}, {"N", 0, 0, 3}});
  g.rows("B", {{"K", 0, 0, 1}, {"M", 0, 0, 2}, {"N", 0, 0, 3}});
  // The last row of the feed belongs to B, because its rows were added second. Its N now sorts as
  // 0, giving N, K, M, so B ends at Moda and its headsign is right.
  g.feed.stop_times.rows.back().stop_sequence = k2::kNoSequence;  // M ends it
  const auto found = of_rule(run(g), "TRP_020");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "A");
}

TEST(RouteTripQuality, RouteUrlAndLongName) {
  QualityFeed f;
  // The agency has no id. With a single agency that does not matter: it applies to every route,
  // also to R2, which names an id that is not there.
  f.agency(std::nullopt, "https://kent.example/");
  f.route({"R1", "1", std::nullopt, 3, "https://kent.example/"});                   // the sole agency's URL
  f.route({"R2", std::nullopt, std::nullopt, 3, "https://kent.example/", "NOPE"});  // unknown agency: sole one
  f.route({"R3", "3", std::nullopt, 3, "https://KENT.example/"});                   // compared byte for byte
  f.route({"R4", "4", std::nullopt, 3, "https://kent.example"});
  // This route has the agency's URL too, but an empty id, and it must give no finding.
  f.route({"", "5", std::nullopt, 3, "https://kent.example/"});
  const std::vector<Notice> out = run(f);
  const auto found = of_rule(out, "RTS_020");
  // Only R1 and R2 remain. R3 differs in case and R4 lacks the final slash, and both would match
  // if the URLs were normalized first, as they are for the stop URLs.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "R1");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].observed_value, "https://kent.example/");
  EXPECT_EQ(found[0].message, "'1' hattının route_url değeri acente URL'siyle aynı: 'https://kent.example/'.");
  EXPECT_EQ(found[1].entity_id, "R2");

  // Two agencies: a route without agency_id has no agency URL; with one, that agency's.
  QualityFeed g;
  // With two agencies there is no fallback. R1 carries A's URL but names no agency, and R3 carries
  // B's URL while naming A, so neither matches its own agency.
  g.agency("A", "https://a.example/").agency("B", "https://b.example/");
  g.route({"R1", "1", std::nullopt, 3, "https://a.example/"});
  g.route({"R2", "2", std::nullopt, 3, "https://b.example/", "B"});
  g.route({"R3", "3", std::nullopt, 3, "https://b.example/", "A"});
  EXPECT_EQ(entity_ids(run(g), "RTS_020"), (std::vector<std::string>{"R2"}));
}

TEST(RouteTripQuality, LongNameRepeatsShortName) {
  struct Case {
    const char* short_name;
    const char* long_name;
    bool reported;
  };
  // The short name has to appear as a whole word, and case is ignored. A one-letter short name
  // counts when it is the entire long name, as in "A" and "a", but not as a word of it, as in "A
  // Line". The Greek pair needs a comparison in which the capital sigma equals the small final
  // form.
  const Case cases[] = {
      {"10", "Line 10 Express", true}, {"10", "Line 100", false}, {"10", "10-Express", true},
      {"Express", "EXPRESS 5", true},  {"A", "a", true},          {"A", "A Line", false},
      {"10", "X1010 10", true},        {"", "Line", false},       {"ΟΔΟΣ", "οδος 1", true},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    f.route({"R", c.short_name, c.long_name});
    const auto found = of_rule(run(f), "RTS_022");
    // The count is fatal because the reported cases read the first element below.
    ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.short_name << " / " << c.long_name;
    if (c.reported) {
      // Comparison ignores case, but the notice quotes both names as the feed spells them.
      EXPECT_EQ(found[0].observed_value, c.long_name);
      EXPECT_EQ(found[0].message, std::string("'R' hattının uzun adı '") + c.long_name + "', kısa adı '" +
                                      c.short_name + "' zaten içeriyor.");
    }
  }
}

TEST(RouteTripQuality, SharedStopUrls) {
  QualityFeed f;
  f.agency("A", "HTTPS://Kent.Example");
  f.route({"R1", "1", std::nullopt, 3, "http://kent.example:80/hat/1"});
  // The ids are added out of order, so that taking the smallest id as the entity differs from
  // taking the first stop met.
  for (const char* id : {"s7", "s1", "s3", "s2", "s6", "s5", "s4"}) {
    // The URL is the seventh field, so the five between it and the id are passed as unset.
    f.stop({id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "https://kent.example/"});
  }
  f.stop({"r1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "http://KENT.example/hat/1"});
  // The empty query makes x a different address. The stops y and z have no http address at all and
  // must be passed over, which keeps the count at seven.
  f.stop({"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "https://kent.example/?"});
  f.stop({"y", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "ftp://kent.example/"});
  f.stop({"z", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""});

  std::vector<Notice> out = run(f);
  auto agency = of_rule(out, "STP_034");
  // Seven stops share the URL, yet there is one notice: findings are grouped by address, not given
  // per stop.
  ASSERT_EQ(agency.size(), 1u);
  const Notice& a = agency[0];
  EXPECT_EQ(a.entity_id, "s1");
  EXPECT_EQ(a.line, 3u);  // s1 is the second stop
  EXPECT_EQ(a.observed_value, "https://kent.example/");
  EXPECT_EQ(a.message,
            "'s1' durağının stop_url değeri bir acente URL'siyle aynı; 7 durak aynı URL'yi kullanıyor: "
            "'https://kent.example/'.");
  EXPECT_EQ(detail(a, "normalized_url"), "https://kent.example/");
  EXPECT_EQ(detail(a, "stop_count"), "7");
  // At most five ids are listed, in sorted order, and the rest appear as a number: 7 - 5 = 2.
  EXPECT_EQ(detail(a, "representative_stop_ids"), "s1,s2,s3,s4,s5");
  EXPECT_EQ(detail(a, "additional_stop_count"), "2");

  auto route = of_rule(out, "STP_035");
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0].entity_id, "r1");
  EXPECT_EQ(detail(route[0], "normalized_url"), "http://kent.example/hat/1");
  EXPECT_EQ(detail(route[0], "stop_count"), "1");
  EXPECT_EQ(detail(route[0], "additional_stop_count"), "<none>");
  EXPECT_NE(route[0].message.find("bir hat URL'siyle aynı; 1 durak"), std::string::npos);

  // A stop whose URL is both an agency's and a route's is named by both rules, STP_034 first.
  f.feed.routes.front().route_url = "https://kent.example/";
  // The route now has the same address as the agency, so the seven stops belong to both rules. r1
  // no longer matches anything, which is why STP_035 names s1.
  out = run(f);
  ASSERT_EQ(of_rule(out, "STP_035").size(), 1u);
  EXPECT_EQ(of_rule(out, "STP_035")[0].entity_id, "s1");
  auto first_034 = std::find_if(out.begin(), out.end(), [](const Notice& n) { return n.rule_id == "STP_034"; });
  auto first_035 = std::find_if(out.begin(), out.end(), [](const Notice& n) { return n.rule_id == "STP_035"; });
  // If STP_034 were missing, its iterator would be the end and this comparison would fail as well,
  // so no separate check for it is needed.
  EXPECT_LT(first_034, first_035);
}

// A flexible stop_times row of `trip` in `zone` with a window and optional pickup and drop-off types.
void flex_row(QualityFeed& f, std::vector<std::pair<std::string, std::uint32_t>>& trip_lines, const std::string& trip,
              std::optional<std::string> group, std::optional<std::string> location, std::optional<k2::HmsTime> start,
              std::optional<k2::HmsTime> end, k2::OptU32 pickup = std::nullopt, k2::OptU32 drop_off = std::nullopt) {
  auto flex = std::make_unique<k2::StopTimeFlex>();
  flex->location_group_id = std::move(group);
  flex->location_id = std::move(location);
  flex->start_pickup_drop_off_window = start;
  flex->end_pickup_drop_off_window = end;
  flex->pickup_type = pickup;
  flex->drop_off_type = drop_off;
  // The number is taken before the counter moves on and is used twice, as the key of the flexible
  // row and in trip_lines. The two must agree, since the line is the only link between them.
  const std::uint32_t line = f.next_stop_time_line;
  f.feed.stop_times.flex_rows[line] = std::move(flex);
  trip_lines.push_back({trip, line});
  f.next_stop_time_line++;
}

// Builds the rows of every trip from the flexible rows added, in order.
void close_flex_trips(QualityFeed& f, const std::vector<std::pair<std::string, std::uint32_t>>& trip_lines) {
  auto& st = f.feed.stop_times;
  std::vector<std::string> trips;
  for (const auto& [trip, line] : trip_lines) {
    // A linear search keeps the trips in order of first appearance; a set would sort them.
    if (std::find(trips.begin(), trips.end(), trip) == trips.end()) trips.push_back(trip);
  }
  for (const std::string& trip : trips) {
    // The start is read before the trip's rows are appended and the end after them, which gives a
    // half-open range. Rows T, T, U become T = {0, 2} and U = {2, 3}.
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    std::uint32_t seq = 1;
    for (const auto& [t, line] : trip_lines) {
      if (t != trip) continue;
      k2::StopTimeRow r;
      r.stop_sequence = seq++;
      st.rows.push_back(r);
      // rows and lines run in parallel, so each push to one needs a push to the other. Flexible
      // entries are found through the line, and a shift would pair a row with another row's
      // window.
      st.lines.push_back(line);
    }
    st.trip_ranges[trip] = {start, static_cast<std::uint32_t>(st.rows.size())};
  }
}

// A finding needs two rows of one trip and one zone whose windows share more than an end point and
// which both allow pickup or both allow drop-off. The notice sits on a row that starts no earlier
// than the one it overlaps.
TEST(RouteTripQuality, OverlappingFlexWindows) {
  using k2::HmsTime;
  // The times are given as hours, minutes and seconds of the service day, so hours above 23 are
  // valid values here.
  const HmsTime h8{8, 0, 0}, h830{8, 30, 0}, h9{9, 0, 0}, h10{10, 0, 0}, h26{26, 0, 0}, h27{27, 0, 0};
  struct Case {
    const char* what;
    std::function<void(QualityFeed&, std::vector<std::pair<std::string, std::uint32_t>>&)> rows;
    std::vector<std::uint32_t> lines;  // of the notices, sorted
  };
  const Case cases[] = {
      {"overlap, both open",
       [&](auto& f, auto& l) {
         flex_row(f, l, "T", "G", std::nullopt, h8, h9);
         flex_row(f, l, "T", "G", std::nullopt, h830, h10);
       },
       {3}},
      {"touching windows",
       [&](auto& f, auto& l) {
         // One window ends at the moment the next starts. That shared instant is no overlap, so
         // adjoining windows stay allowed.
         flex_row(f, l, "T", "G", std::nullopt, h8, h9);
         flex_row(f, l, "T", "G", std::nullopt, h9, h10);
       },
       {}},
      {"one pickup-only, one drop-off-only",
       [&](auto& f, auto& l) {
         // The value 1 means that no pickup, or no drop-off, is available, and an unset type
         // counts as open. The first row only picks up and the second only drops off, so they
         // share no role although their times overlap.
         flex_row(f, l, "T", "G", std::nullopt, h8, h9, std::nullopt, 1u);
         flex_row(f, l, "T", "G", std::nullopt, h830, h10, 1u, std::nullopt);
       },
       {}},
      {"pickup_type 2 is open",
       [&](auto& f, auto& l) {
         // Type 2, arranged by phone, still offers pickup. Drop-off is closed in both rows, so
         // pickup alone has to be enough for the finding.
         flex_row(f, l, "T", "G", std::nullopt, h8, h9, 2u, 1u);
         flex_row(f, l, "T", "G", std::nullopt, h830, h10, 2u, 1u);
       },
       {3}},
      {"two zones, two trips",
       [&](auto& f, auto& l) {
         // The second row differs from the first in zone and the third in trip. Either difference
         // keeps the windows apart, since the comparison is made inside one trip and zone.
         flex_row(f, l, "T", "G", std::nullopt, h8, h9);
         flex_row(f, l, "T", "H", std::nullopt, h830, h10);
         flex_row(f, l, "U", "G", std::nullopt, h830, h10);
       },
       {}},
      {"the group wins over the location",
       [&](auto& f, auto& l) {
         // A row with both ids belongs to the group's zone G, and the next row to L. If the
         // location were used as well, both would meet in L and be reported.
         flex_row(f, l, "T", "G", "L", h8, h9);
         flex_row(f, l, "T", std::nullopt, "L", h830, h10);
       },
       {}},
      {"one window only",
       [&](auto& f, auto& l) {
         // A row with a start but no end has no window to compare, so it must not be read as
         // open-ended.
         flex_row(f, l, "T", "G", std::nullopt, h8, std::nullopt);
         flex_row(f, l, "T", "G", std::nullopt, h830, h10);
       },
       {}},
      {"three overlapping: the second-earliest start",
       [&](auto& f, auto& l) {
         flex_row(f, l, "T", "G", std::nullopt, h830, h10);
         flex_row(f, l, "T", "G", std::nullopt, h8, h10);
         flex_row(f, l, "T", "G", std::nullopt, h9, h10);
       },
       {2}},
      {"same start: the later row",
       [&](auto& f, auto& l) {
         // Equal starts leave the order to the rows themselves, which keeps the reported line
         // stable.
         flex_row(f, l, "T", "G", std::nullopt, h8, h9);
         flex_row(f, l, "T", "G", std::nullopt, h8, h10);
       },
       {3}},
      {"past midnight",
       [&](auto& f, auto& l) {
         flex_row(f, l, "T", "G", std::nullopt, h26, h27);
         flex_row(f, l, "T", "G", std::nullopt, HmsTime{26, 30, 0}, h27);
       },
       {3}},
      {"an earlier window of the other role does not hide a later overlap",
       [&](auto& f, auto& l) {
         flex_row(f, l, "T", "G", std::nullopt, h8, h10, 1u, std::nullopt);   // drop-off only, long
         flex_row(f, l, "T", "G", std::nullopt, h830, h9, std::nullopt, 1u);  // pickup only
         flex_row(f, l, "T", "G", std::nullopt, HmsTime{8, 45, 0}, h10, std::nullopt, 1u);
       },
       {4}},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    std::vector<std::pair<std::string, std::uint32_t>> lines;
    c.rows(f, lines);
    close_flex_trips(f, lines);
    // Lines are collected and sorted before comparing, so a case states which rows are reported
    // and not in what order.
    std::vector<std::uint32_t> got;
    for (const Notice& n : of_rule(run(f), "PDW_006")) got.push_back(static_cast<std::uint32_t>(*n.line));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.lines) << c.what;
  }

  // The first case is built again to check the text, which names the trip and the zone. The field
  // is the start of the window although both ends take part in the overlap.
  QualityFeed f;
  std::vector<std::pair<std::string, std::uint32_t>> lines;
  flex_row(f, lines, "T", "G", std::nullopt, h8, h9);
  flex_row(f, lines, "T", "G", std::nullopt, h830, h10);
  close_flex_trips(f, lines);
  const auto found = of_rule(run(f), "PDW_006");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "T");
  EXPECT_EQ(found[0].field, "start_pickup_drop_off_window");
  EXPECT_EQ(found[0].message,
            "trip_id 'T' için zone 'G' içinde aynı biniş/iniş rolüyle örtüşen pickup/drop-off pencereleri var.");
}

}  // namespace
