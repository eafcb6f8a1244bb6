#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <unicode/utf8.h>

#include "core/fatal.hpp"
#include "core/notice.hpp"
#include "i18n/catalog.hpp"
#include "i18n/turkish_messages.hpp"

using namespace quellard;
using namespace quellard::i18n;

namespace {

// A placeholder, or a choice of two forms by a count: the name is the first group.
constexpr const char* kPlaceholderOrChoice = R"(\{([A-Za-z0-9_]+)(?:\|[^{}|]*\|[^{}|]*)?\})";

PlaceholderLookup map_lookup(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

Notice notice_of(std::string rule, Details details = {}) {
  Notice n;
  n.rule_id = std::move(rule);
  n.title = "tr-title";
  n.message = "tr-message";
  n.remediation = "tr-remedy";
  if (!details.empty()) n.details = std::move(details);
  return n;
}

Dictionary english() {
  auto parsed = parse_catalog(embedded_catalog("en"), "en");
  if (auto* error = std::get_if<std::string>(&parsed)) throw std::runtime_error(*error);
  return std::get<Dictionary>(std::move(parsed));
}

}  // namespace

TEST(FillPlaceholders, TemplateEdgeCases) {
  const auto lookup = map_lookup({{"x", "X"}, {"y", "{x}"}, {"名前", "N"}, {"٣", "D"}, {"Ⅻ", "L"}, {"a_1", "A"}});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "{}"},
      {"{a-b}", "{a-b}"},
      {"{unclosed", "{unclosed"},
      {"tail {x} {unclosed", "tail X {unclosed"},
      {"{{x}}", "{X}"},
      {"{a b} {x}", "{a b} X"},
      {"{bad name {x}", "{bad name X"},
      {"{nope}", ""},
      {"} {x} }", "} X }"},
      {"{y}", "{x}"},
      {"{名前}{٣}{Ⅻ}{a_1}", "NDLA"},
      {"{x.y}", "{x.y}"},
      {"no braces", "no braces"},
      {"", ""},
  };
  for (const auto& [tmpl, want] : cases) EXPECT_EQ(fill_placeholders(tmpl, lookup), want) << tmpl;
}

TEST(FillPlaceholders, CountChoices) {
  struct Case {
    PluralRule rule;
    std::string_view tmpl;
    std::optional<std::string> count;  // none: the count has no value
    std::string_view want;
  };
  const Case cases[] = {
      {PluralRule::OneAlone, "{n} {n|stop|stops}", "1", "1 stop"},
      {PluralRule::OneAlone, "{n} {n|stop|stops}", "0", "0 stops"},
      {PluralRule::OneAlone, "{n} {n|stop|stops}", "21", "21 stops"},
      {PluralRule::OneAlone, "{n} {n|stop|stops}", "1.5", "1.5 stops"},
      {PluralRule::ZeroAndOne, "{n} {n|arrêt|arrêts}", "0", "0 arrêt"},
      {PluralRule::ZeroAndOne, "{n} {n|arrêt|arrêts}", "1", "1 arrêt"},
      {PluralRule::ZeroAndOne, "{n} {n|arrêt|arrêts}", "10", "10 arrêts"},
      {PluralRule::None, "{n}{n|件|件}", "1", "1件"},
      {PluralRule::None, "{n} {n|stop|stops}", "1", "1 stops"},
      {PluralRule::OneAlone, "{n} {n|stop|stops}", std::nullopt, " stops"},
      {PluralRule::OneAlone, "{n|row has|rows have} {n|||}", "1", "row has {n|||}"},
      // Not a choice: the braces stay as they are.
      {PluralRule::OneAlone, "{n|stop}", "1", "{n|stop}"},
      {PluralRule::OneAlone, "{a b|x|y}", "1", "{a b|x|y}"},
      {PluralRule::OneAlone, "{n|a {n}|b}", "1", "{n|a 1|b}"},
      {PluralRule::OneAlone, "{n|x|y", "1", "{n|x|y"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> values;
    if (c.count) values["n"] = *c.count;
    EXPECT_EQ(fill_placeholders(c.tmpl, map_lookup(values), c.rule), c.want) << c.tmpl << " " << c.count.value_or("-");
  }
  // A value that looks like a choice is not read again.
  EXPECT_EQ(fill_placeholders("{v}", map_lookup({{"v", "{n|a|b}"}, {"n", "1"}}), PluralRule::OneAlone), "{n|a|b}");
}

TEST(FillPlaceholders, NoticeLookupPrefersDetailsThenFields) {
  Catalogs catalogs;
  catalogs.primary.messages = {
      {"R1", "File '{entity_id}' line {line} [{file}|{field}|{observed_value}|{expected_value}|{other}]"}};
  Notice plain = notice_of("R1");
  Notice full = notice_of("R1", {{"entity_id", "A"}, {"other", "O"}});
  full.entity_id = "B";
  full.line = 1234;
  full.file = "stops.txt";
  full.field = "stop_id";
  full.observed_value = "o";
  full.expected_value = "e";
  std::vector<Notice> notices{plain, full};
  localize_notices(notices, catalogs);
  EXPECT_EQ(notices[0].message, "File '' line  [||||]");
  EXPECT_EQ(notices[1].message, "File 'A' line 1234 [stops.txt|stop_id|o|e|O]");
}

TEST(Localize, KeyChainFromProfileAndVariant) {
  const std::pair<Details, std::vector<std::string>> cases[] = {
      {{}, {"JPN_006"}},
      {{{"jp_profile", "V4"}}, {"JPN_006.v4", "JPN_006"}},
      {{{"message_variant", "missing_arrival"}}, {"JPN_006.missing_arrival", "JPN_006"}},
      {{{"jp_profile", "v4"}, {"message_variant", "unusable"}}, {"JPN_006.v4.unusable", "JPN_006.v4", "JPN_006"}},
      {{{"jp_profile", "AUTO"}, {"message_variant", "Agg"}}, {"JPN_006.auto.Agg", "JPN_006.auto", "JPN_006"}},
  };
  for (const auto& [details, want] : cases) {
    Notice n = notice_of("JPN_006", details);
    EXPECT_EQ(notice_key_chain(n), want);
  }
  Notice empty_details = notice_of("JPN_006");
  empty_details.details.emplace();
  EXPECT_EQ(notice_key_chain(empty_details), std::vector<std::string>{"JPN_006"});

  // An aggregate keeps the remedy of the finding it stands for, ahead of its own message's keys.
  Notice aggregate = notice_of("DQ_021");
  aggregate.message_args = MessageArgs("", {}, "stops");
  EXPECT_EQ(remedy_key_chain(aggregate), (std::vector<std::string>{"DQ_021.stops", "DQ_021"}));
  EXPECT_EQ(notice_key_chain(aggregate), std::vector<std::string>{"DQ_021"});
}

// A text picks its count forms by the rule of the language it is written in, also when it comes from the fallback;
// a remedy kept from an aggregate's first finding is worded by that finding's form.
TEST(Localize, CountFormsByTheTextsLanguageAndRemediesOfAggregates) {
  Catalogs catalogs;
  catalogs.primary.plural = PluralRule::ZeroAndOne;
  catalogs.primary.messages = {{"R1", "{observed_value} {observed_value|arrêt|arrêts}"}};
  Dictionary en;
  en.plural = PluralRule::OneAlone;
  en.messages = {{"R2", "{observed_value} {observed_value|stop|stops}"}};
  en.remediations = {{"R2", "generic"}, {"R2.stops", "for stops.txt"}};
  catalogs.fallback = en;
  std::vector<Notice> notices{notice_of("R1"), notice_of("R2"), notice_of("R2")};
  for (Notice& n : notices) n.observed_value = "0";
  notices[2].message_args = MessageArgs("", {}, "stops");
  localize_notices(notices, catalogs);
  EXPECT_EQ(notices[0].message, "0 arrêt");
  EXPECT_EQ(notices[1].message, "0 stops");
  EXPECT_EQ(notices[1].remediation, "generic");
  EXPECT_EQ(notices[2].remediation, "for stops.txt");
}

TEST(Localize, KeyMajorSearchAndIndependentTexts) {
  Catalogs catalogs;
  catalogs.primary.titles = {{"STM_047", "ja-title"}};
  catalogs.primary.messages = {{"STM_047", "ja-plain {entity_id}"}, {"JPN_006.v4", "ja-v4"}};
  catalogs.primary.remediations = {{"JPN_006", "ja-remedy {entity_id}"}};
  Dictionary en;
  en.titles = {{"STM_047", "en-title"}, {"JPN_006", "en-jpn-title"}, {"JPN_006.v4", "never"}};
  en.messages = {{"STM_047.missing_arrival", "en-variant {entity_id}"}, {"JPN_006", "en-plain"}};
  en.remediations = {{"STM_047.missing_arrival", "en-variant-remedy"}};
  catalogs.fallback = en;

  std::vector<Notice> notices{
      notice_of("STM_047", {{"message_variant", "missing_arrival"}}),
      notice_of("STM_047", {{"message_variant", "other"}}),
      notice_of("JPN_006", {{"jp_profile", "V4"}}),
      notice_of("JPN_006", {{"jp_profile", "v3"}}),
      notice_of("XYZ_001"),
  };
  notices[0].entity_id = "T1";
  notices[2].entity_id = "S9";
  localize_notices(notices, catalogs);

  // English variant text beats the Japanese rule text; the title comes from the primary.
  EXPECT_EQ(notices[0].title, "ja-title");
  EXPECT_EQ(notices[0].message, "en-variant T1");
  EXPECT_EQ(notices[0].remediation, "en-variant-remedy");
  // Unknown variant falls through to the plain key; no remedy anywhere keeps the Turkish one.
  EXPECT_EQ(notices[1].message, "ja-plain ");
  EXPECT_EQ(notices[1].remediation, "tr-remedy");
  // Lower-cased profile key; titles only by rule key, taken from the fallback.
  EXPECT_EQ(notices[2].title, "en-jpn-title");
  EXPECT_EQ(notices[2].message, "ja-v4");
  // A remedy names the finding's values as a message does.
  EXPECT_EQ(notices[2].remediation, "ja-remedy S9");
  EXPECT_EQ(notices[3].message, "en-plain");
  // A rule no catalogue knows keeps every Turkish text.
  EXPECT_EQ(notices[4].title, "tr-title");
  EXPECT_EQ(notices[4].message, "tr-message");
  EXPECT_EQ(notices[4].remediation, "tr-remedy");
}

TEST(Localize, FatalErrorByCodeAndVariant) {
  Catalogs catalogs;
  catalogs.primary.fatal_messages = {{"ZipUnreadable.archive.cd_signature", "sig at {cd_offset}: {detail}{missing}"}};
  Dictionary en;
  en.fatal_messages = {{"ZipUnreadable.entry_index", "ZIP entry {index} could not be read: {detail}"}};
  catalogs.fallback = en;

  FatalError dotted{
      "tr", {{"variant", "archive.cd_signature"}, {"cd_offset", "99"}, {"detail", "d"}}, FatalCode::ZipUnreadable};
  localize_fatal_error(catalogs, dotted);
  EXPECT_EQ(dotted.message, "sig at 99: d");
  EXPECT_EQ(dotted.params.size(), 3u);
  EXPECT_EQ(dotted.code, FatalCode::ZipUnreadable);

  FatalError from_fallback{
      "tr", {{"variant", "entry_index"}, {"index", "3"}, {"detail", "bad"}}, FatalCode::ZipUnreadable};
  localize_fatal_error(catalogs, from_fallback);
  EXPECT_EQ(from_fallback.message, "ZIP entry 3 could not be read: bad");

  for (FatalError kept : {FatalError{"tr", {}, FatalCode::CsvMalformed},
                          FatalError{"tr", {{"variant", "nope"}}, FatalCode::ZipUnreadable}}) {
    localize_fatal_error(catalogs, kept);
    EXPECT_EQ(kept.message, "tr");
  }
}

TEST(Catalog, UnreadableTextsNameLanguageAndReason) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "embedded 'ja' locale is not readable: EOF while parsing a value at line 1 column 0"},
      {R"({"messages":{},"remediations":{},"titles":{}})",
       "embedded 'ja' locale is not readable: missing field `fatal_messages`"},
      {R"({"messages":{"A":1},"remediations":{},"titles":{},"fatal_messages":{}})",
       "embedded 'ja' locale is not readable: invalid type: integer `1`, expected a string"},
      {R"({"messages":[],"remediations":{},"titles":{},"fatal_messages":{}})",
       "embedded 'ja' locale is not readable: invalid type: sequence, expected a map"},
      {"{} x", "embedded 'ja' locale is not readable: trailing characters at line 1 column 4"},
  };
  for (const auto& [text, want] : cases) {
    auto parsed = parse_catalog(text, "ja");
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_EQ(std::get<std::string>(parsed), want);
  }
  auto ok = parse_catalog(R"({"messages":{"A":"1","A":"2"},"remediations":{},"titles":{},"fatal_messages":{}})", "en");
  ASSERT_TRUE(std::holds_alternative<Dictionary>(ok));
  EXPECT_EQ(std::get<Dictionary>(ok).messages.at("A"), "2");
}

TEST(Catalog, TurkishStandsAloneAndJapaneseAndFrenchFallBackToEnglish) {
  const Catalogs* tr = nullptr;
  std::string error;
  ASSERT_TRUE(load_catalogs(Lang::Tr, tr, error)) << error;
  ASSERT_NE(tr, nullptr);
  EXPECT_FALSE(tr->fallback.has_value());
  EXPECT_EQ(tr->primary.titles.size(), english().titles.size());
  for (Lang lang : {Lang::Ja, Lang::Fr}) {
    const Catalogs* catalogs = nullptr;
    ASSERT_TRUE(load_catalogs(lang, catalogs, error)) << error;
    ASSERT_TRUE(catalogs->fallback.has_value());
    EXPECT_EQ(catalogs->fallback->titles, english().titles);
    EXPECT_EQ(catalogs->fallback->fatal_messages, english().fatal_messages);
    EXPECT_FALSE(catalogs->primary.titles.empty());
  }
}

TEST(Catalog, EveryRuleHasItsTextsInEveryLanguage) {
  // Whether a catalogue, or its fallback, has a text under the rule's code or one of its forms.
  const auto has = [](const Catalogs& c, TextMap Dictionary::*map, const std::string& code) {
    const auto of_rule = [&](const TextMap& m) {
      return m.contains(code) ||
             std::any_of(m.begin(), m.end(), [&](const auto& kv) { return kv.first.starts_with(code + "."); });
    };
    return of_rule(c.primary.*map) || (c.fallback && of_rule((*c.fallback).*map));
  };
  const std::pair<Lang, std::string_view> languages[] = {
      {Lang::Tr, "tr"}, {Lang::En, "en"}, {Lang::Ja, "ja"}, {Lang::Fr, "fr"}};
  for (const auto& [lang, name] : languages) {
    const Catalogs* catalogs = nullptr;
    std::string error;
    ASSERT_TRUE(load_catalogs(lang, catalogs, error)) << error;
    for (const RuleInfo& rule : all_rules()) {
      const std::string code(rule.code);
      EXPECT_TRUE(has(*catalogs, &Dictionary::titles, code)) << name << " has no title for " << code;
      EXPECT_TRUE(has(*catalogs, &Dictionary::messages, code)) << name << " has no message for " << code;
      EXPECT_TRUE(has(*catalogs, &Dictionary::remediations, code)) << name << " has no remedy for " << code;
    }
  }
}

TEST(Catalog, EachLanguageIsParsedOncePerProcess) {
  std::string error;
  for (Lang lang : {Lang::Tr, Lang::En, Lang::Ja, Lang::Fr}) {
    const Catalogs* first = nullptr;
    const Catalogs* again = nullptr;
    ASSERT_TRUE(load_catalogs(lang, first, error)) << error;
    ASSERT_TRUE(load_catalogs(lang, again, error)) << error;
    EXPECT_EQ(first, again);
  }
}

namespace {

// The keys of variants steered by details; the forms that worded rules add beside them are tested with the
// Turkish forms.
const std::set<std::string_view> kDetailVariant{"ARC_013.header_too_long",
                                                "ARC_013.record_too_long",
                                                "LOC_012.root_type",
                                                "LOC_012.root_type_missing",
                                                "LOC_012.features_missing",
                                                "STM_047.missing_arrival",
                                                "STM_047.missing_departure",
                                                "STM_047.missing_both",
                                                "CAL_015.future_only_jp",
                                                "JPN_006.v3",
                                                "JPN_006.v4",
                                                "JPN_006.auto",
                                                "JPN_006.v4.missing_review",
                                                "JPN_006.v4.unusable",
                                                "JPN_006.v4.missing_rules",
                                                "JPN_008.v3",
                                                "JPN_008.v4",
                                                "JPN_008.auto",
                                                "JPN_009.v3",
                                                "JPN_009.v4",
                                                "JPN_009.auto",
                                                "JPN_010.v3",
                                                "JPN_010.v4",
                                                "JPN_010.auto",
                                                "JPN_026.v3.aggregate",
                                                "JPN_026.v4.aggregate",
                                                "JPN_027.v3.aggregate",
                                                "JPN_028.v3.aggregate",
                                                "JPN_028.v3.aggregate_both",
                                                "JPN_029.v4.aggregate",
                                                "JPN_030.v3.aggregate"};

std::vector<std::string> keys_with_suffix(const TextMap& map) {
  std::set<std::string_view> forms;
  for (const TurkishForm& form : turkish_forms()) forms.insert(form.key);
  std::vector<std::string> keys;
  for (const auto& [key, text] : map) {
    if (key.find('.') != std::string::npos && (!forms.contains(key) || kDetailVariant.contains(key))) {
      keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(EnglishCatalogue, KeySets) {
  const Dictionary en = english();
  // Every key is of a rule of the table, and the titles are the table's rules: a rule lost from the table or a
  // catalogue, or a key left behind by one, shows here. With the lists of keys with a suffix below, that pins
  // every key set.
  std::set<std::string_view> codes;
  for (const auto& rule : all_rules()) codes.insert(rule.code);
  for (const TextMap* map : {&en.messages, &en.remediations}) {
    for (const auto& [key, text] : *map) {
      EXPECT_TRUE(codes.contains(std::string_view(key).substr(0, key.find('.')))) << key << " names no rule";
    }
  }
  for (const auto& [code, title] : en.titles) EXPECT_TRUE(codes.contains(code)) << code << " names no rule";

  for (const auto& rule : all_rules()) {
    const std::string code(rule.code);
    EXPECT_TRUE(en.titles.contains(code)) << code;
    EXPECT_TRUE(en.messages.contains(code)) << code;
    EXPECT_TRUE(en.remediations.contains(code)) << code;
  }
  for (const auto& [code, title] : en.titles) {
    EXPECT_TRUE(en.messages.contains(code)) << code;
    EXPECT_TRUE(en.remediations.contains(code)) << code;
    EXPECT_FALSE(title.empty()) << code;
  }

  // Beside the Turkish forms, English words exactly the variants that details steer.
  EXPECT_EQ(keys_with_suffix(en.messages), std::vector<std::string>(kDetailVariant.begin(), kDetailVariant.end()));
  EXPECT_EQ(keys_with_suffix(en.remediations),
            sorted({"STM_047.missing_arrival", "STM_047.missing_departure", "STM_047.missing_both",
                    "CAL_015.future_only_jp", "JPN_006.v4.missing_review", "JPN_026.v3.aggregate",
                    "JPN_026.v4.aggregate", "JPN_027.v3.aggregate", "JPN_028.v3.aggregate", "JPN_028.v3.aggregate_both",
                    "JPN_029.v4.aggregate", "JPN_030.v3.aggregate", "LOC_012.features_missing", "LOC_012.root_type",
                    "LOC_012.root_type_missing"}));

  std::vector<std::string> fatal_keys;
  for (const auto& [key, text] : en.fatal_messages) fatal_keys.push_back(key);
  EXPECT_EQ(sorted(fatal_keys),
            sorted({"ZipUnreadable.archive", "ZipUnreadable.archive.cd_signature", "ZipUnreadable.archive.cd_truncated",
                    "ZipUnreadable.archive.local_header", "ZipUnreadable.archive.entry_data",
                    "ZipUnreadable.entry_read", "ZipUnreadable.entry_index", "DecompressionLimit.entry_cap",
                    "DecompressionLimit.total_cap", "DecompressionLimit.ratio", "ResourceLimit.zip_entries",
                    "ResourceLimit.zip_metadata", "ResourceLimit.input_size", "ResourceLimit.config_size",
                    "InvalidInput.today", "InvalidInput.config_parse", "InvalidInput.disabled_rule_unknown",
                    "InvalidInput.disabled_rule_spec"}));
}

TEST(EnglishCatalogue, PlaceholdersAreWellFormedAndKnown) {
  static const std::set<std::string> allowed{"entity_id",
                                             "observed_value",
                                             "field",
                                             "expected_value",
                                             "file",
                                             "route_label",
                                             "affected_records",
                                             "example_record_ids",
                                             "table_name",
                                             "source_value",
                                             "line",
                                             "conflicting_routes",
                                             "affected_rows",
                                             "example_trips",
                                             "services",
                                             "affected_shapes",
                                             "example_shapes",
                                             "affected_stops",
                                             "example_stops",
                                             "direction_id",
                                             "stop_a",
                                             "stop_b",
                                             "trip_count",
                                             "affected_pathways",
                                             "matched_field",
                                             "affected_trips",
                                             "example_trip",
                                             "trips_with_block",
                                             "dist_km",
                                             "affected_services",
                                             "days_before",
                                             "days_after",
                                             "shape_id",
                                             "fwd_routes",
                                             "fwd_services",
                                             "fwd_deps",
                                             "bwd_routes",
                                             "bwd_services",
                                             "bwd_deps",
                                             "dup_stop",
                                             "dep_suffix",
                                             "sample_dates_detail",
                                             "route_b",
                                             "routes",
                                             "example_route_ids",
                                             "examples"};
  // The forms of worded rules name their own values (test_message_forms.cpp).
  std::set<std::string_view> forms;
  for (const TurkishForm& form : turkish_forms()) forms.insert(form.key);
  const std::regex placeholder(kPlaceholderOrChoice);
  const Dictionary en = english();
  for (const auto& [key, text] : en.messages) {
    std::string rest = std::regex_replace(text, placeholder, "");
    EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << key << ": " << text;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
      if (forms.contains(key)) break;
      EXPECT_TRUE(allowed.contains((*it)[1].str())) << key << ": " << (*it)[1].str();
    }
  }
  // Only the remedies that name values in Turkish name them here (test_message_forms.cpp).
  std::set<std::string_view> remedies;
  for (const TurkishForm& remedy : turkish_remedies()) remedies.insert(remedy.key);
  for (const auto& [key, text] : en.remediations) {
    const std::string rest = remedies.contains(key) ? std::regex_replace(text, placeholder, "") : text;
    EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << key;
  }
  for (const auto& [key, text] : en.titles) EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << key;
}

TEST(EnglishCatalogue, VariantAndAggregateMessages) {
  Catalogs catalogs{english(), std::nullopt};
  Notice single = notice_of("STM_047", {{"message_variant", "missing_both"}});
  single.entity_id = "T1";
  Notice aggregate = notice_of("STM_047", {{"affected_rows", "3"}});
  aggregate.entity_id = "T1";
  aggregate.observed_value = "3";
  Notice jp = notice_of("JPN_006", {{"jp_profile", "V4"}, {"message_variant", "missing_review"}});
  std::vector<Notice> notices{single, aggregate, jp};
  localize_notices(notices, catalogs);
  EXPECT_EQ(
      notices[0].message,
      "A row of trip_id 'T1' has timepoint=1 (exact time point) but arrival_time and departure_time are missing.");
  EXPECT_EQ(notices[1].message, "3 exact time point rows (timepoint=1) of trip_id 'T1' have no times.");
  EXPECT_EQ(notices[2].remediation, catalogs.primary.remediations.at("JPN_006.v4.missing_review"));
  EXPECT_EQ(notices[2].title, catalogs.primary.titles.at("JPN_006"));
}

namespace {

Dictionary french() {
  auto parsed = parse_catalog(embedded_catalog("fr"), "fr");
  if (auto* error = std::get_if<std::string>(&parsed)) throw std::runtime_error(*error);
  return std::get<Dictionary>(std::move(parsed));
}

// The placeholder names of a template, sorted, repeats kept.
std::vector<std::string> placeholders_of(const std::string& text) {
  static const std::regex placeholder(R"(\{([A-Za-z0-9_]+)\})");
  std::vector<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    names.push_back((*it)[1].str());
  }
  return sorted(std::move(names));
}

}  // namespace

TEST(FrenchCatalogue, SameKeysAndPlaceholdersAsEnglish) {
  const Dictionary en = english();
  const Dictionary fr = french();
  for (auto map :
       {&Dictionary::messages, &Dictionary::remediations, &Dictionary::titles, &Dictionary::fatal_messages}) {
    const TextMap& en_map = en.*map;
    const TextMap& fr_map = fr.*map;
    EXPECT_EQ(fr_map.size(), en_map.size());
    for (const auto& [key, en_text] : en_map) {
      auto it = fr_map.find(key);
      if (it == fr_map.end()) {
        ADD_FAILURE() << "no French text for " << key;
        continue;
      }
      const std::string& text = it->second;
      EXPECT_FALSE(text.empty()) << key;
      EXPECT_NE(text, en_text) << key;
      EXPECT_EQ(placeholders_of(text), placeholders_of(en_text)) << key << ": " << text;
      // No brace outside a placeholder: a typo like "{stop_a" would be copied to the reader as it stands.
      EXPECT_EQ(std::regex_replace(text, std::regex(kPlaceholderOrChoice), "").find_first_of("{}"), std::string::npos)
          << key << ": " << text;
    }
  }
}

// A count is followed by its noun in the number it takes: no "1 stops" in English, no "1 arrêts" or "0 arrêts" in
// French, and no "stop(s)" either; a choice counts a value its text shows, between two different forms.
TEST(Catalogues, CountsAgreeWithTheirNouns) {
  const std::set<std::string> plural_nouns{
      // English
      "agencies", "amounts", "bytes", "categories", "characters", "clusters", "codes", "columns", "dates", "days",
      "entries", "fares", "fields", "hours", "keys", "locations", "minutes", "pairs", "parts", "pathways", "places",
      "platforms", "points", "prices", "products", "records", "routes", "rows", "rules", "seconds", "segments",
      "services", "shapes", "steps", "stops", "times", "transfers", "trips", "years",
      // French
      "agences", "arrêts", "caractères", "catégories", "champs", "cheminements", "clés", "correspondances", "courses",
      "décimales", "endroits", "enregistrements", "entrées", "exploitants", "heures", "jours", "lignes", "montants",
      "octets", "paires", "portions", "produits", "quais", "règles", "retours", "secondes", "services", "tarifs",
      "tracés"};
  // Words that end the phrase a count begins.
  const std::set<std::string> phrase_ends{"a",   "an",  "and",  "are",  "at",  "for",  "from", "has",  "have",
                                          "in",  "is",  "of",   "on",   "or",  "the",  "to",   "with", "de",
                                          "des", "du",  "est",  "et",   "la",  "le",   "les",  "n'a",  "n'ont",
                                          "ou",  "par", "pour", "sont", "sur", "dans", "gives"};
  const std::regex choice(R"(\{([A-Za-z0-9_]+)\|([^{}|]*)\|([^{}|]*)\})");
  const std::pair<Dictionary, std::vector<std::string>> languages[] = {{english(), {"1"}}, {french(), {"0", "1"}}};
  for (const auto& [dict, singular_counts] : languages) {
    for (auto map : {&Dictionary::messages, &Dictionary::remediations, &Dictionary::fatal_messages}) {
      for (const auto& [key, text] : dict.*map) {
        EXPECT_EQ(text.find("(s)"), std::string::npos) << key << ": " << text;
        for (std::sregex_iterator it(text.begin(), text.end(), choice), end; it != end; ++it) {
          EXPECT_NE(text.find("{" + (*it)[1].str() + "}"), std::string::npos) << key << " counts a value it hides";
          EXPECT_NE((*it)[2].str(), (*it)[3].str()) << key;
        }
        for (const std::string& count : singular_counts) {
          const std::string filled = fill_placeholders(
              text, [&](std::string_view) { return std::optional<std::string>(count); }, dict.plural);
          // Words as written; a punctuation mark after one ends its phrase.
          std::vector<std::string> words;
          std::istringstream in(filled);
          for (std::string w; in >> w;) words.push_back(w);
          auto bare = [](const std::string& w) { return w.substr(0, w.find_last_not_of(",;.:)") + 1); };
          for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] != count) continue;
            for (std::size_t j = i + 1; j < std::min(words.size(), i + 5); ++j) {
              const std::string word = bare(words[j]);
              if (phrase_ends.contains(word) || word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) {
                break;
              }
              EXPECT_FALSE(plural_nouns.contains(word)) << key << ": " << filled;
              if (word != words[j]) break;
            }
          }
        }
      }
    }
  }
}

TEST(FrenchCatalogue, LocalisesNoticesAndFatalErrors) {
  const Catalogs* catalogs = nullptr;
  std::string error;
  ASSERT_TRUE(load_catalogs(Lang::Fr, catalogs, error)) << error;

  Notice variant = notice_of("STM_047", {{"message_variant", "missing_arrival"}});
  variant.entity_id = "T1";
  Notice plain = notice_of("TRP_004", {{"affected_trips", "2"}, {"example_trip", "T9"}});
  plain.entity_id = "SH1";
  plain.message_args = tr_message("TRP_004.trips", {{"entity_id", "SH1"}, {"trips", "2"}, {"example_trip", "T9"}}).args;
  std::vector<Notice> notices{variant, plain};
  localize_notices(notices, *catalogs);
  EXPECT_EQ(notices[0].message,
            "Une ligne du trip_id 'T1' a timepoint=1 (point horaire exact) mais arrival_time est absent.");
  EXPECT_EQ(notices[0].remediation, catalogs->primary.remediations.at("STM_047.missing_arrival"));
  EXPECT_EQ(notices[0].title, "Horaire manquant sur une ligne timepoint=1");
  EXPECT_EQ(notices[1].message,
            "Le tracé 'SH1' n'est pas défini dans shapes.txt ; 2 courses y font référence (p. ex. 'T9').");

  FatalError spec_rule{"tr", {{"variant", "disabled_rule_spec"}, {"rule_id", "STP_001"}}, FatalCode::InvalidInput};
  localize_fatal_error(*catalogs, spec_rule);
  EXPECT_EQ(spec_rule.message,
            "La règle 'STP_001' est une règle Spec et ne peut pas être désactivée : le verdict de publiabilité "
            "dépend des règles Spec.");
  FatalError entry{"tr", {{"variant", "entry_read"}, {"file", "stops.txt"}, {"detail", "x"}}, FatalCode::ZipUnreadable};
  localize_fatal_error(*catalogs, entry);
  EXPECT_EQ(entry.message, "'stops.txt' n'a pas pu être lu : x");
}

namespace {

Dictionary japanese() {
  auto parsed = parse_catalog(embedded_catalog("ja"), "ja");
  if (auto* error = std::get_if<std::string>(&parsed)) throw std::runtime_error(*error);
  return std::get<Dictionary>(std::move(parsed));
}

// True when the text holds a kana or a kanji: a Japanese text that is English only would not.
bool has_japanese_script(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF)) return true;
  }
  return false;
}

}  // namespace

// Japanese words every text English has, in Japanese, with the values the English shows.
TEST(JapaneseCatalogue, EveryEnglishTextInJapanese) {
  const Dictionary en = english();
  const Dictionary ja = japanese();
  for (auto map :
       {&Dictionary::messages, &Dictionary::remediations, &Dictionary::titles, &Dictionary::fatal_messages}) {
    const TextMap& en_map = en.*map;
    const TextMap& ja_map = ja.*map;
    for (const auto& [key, en_text] : en_map) {
      auto it = ja_map.find(key);
      if (it == ja_map.end()) {
        ADD_FAILURE() << "no Japanese text for " << key;
        continue;
      }
      const std::string& text = it->second;
      EXPECT_TRUE(has_japanese_script(text)) << key << ": " << text;
      EXPECT_EQ(placeholders_of(text), placeholders_of(en_text)) << key << ": " << text;
      EXPECT_EQ(std::regex_replace(text, std::regex(kPlaceholderOrChoice), "").find_first_of("{}"), std::string::npos)
          << key << ": " << text;
    }
    for (const auto& [key, text] : ja_map) EXPECT_TRUE(en_map.contains(key)) << "unknown Japanese key " << key;
  }
}

TEST(JapaneseCatalogue, LocalisesNoticesAndFatalErrors) {
  const Catalogs* catalogs = nullptr;
  std::string error;
  ASSERT_TRUE(load_catalogs(Lang::Ja, catalogs, error)) << error;

  Notice variant = notice_of("STM_047", {{"message_variant", "missing_arrival"}});
  variant.entity_id = "T1";
  Notice gap = notice_of("SAR_003");
  Notice no_remedy = notice_of("TRN_016", {{"examples", "'X'"}});
  no_remedy.observed_value = "2";
  std::vector<Notice> notices{variant, gap, no_remedy};
  localize_notices(notices, *catalogs);

  EXPECT_EQ(notices[0].message, "trip_id「T1」の行はtimepoint=1（正確な時刻）ですが、arrival_timeがありません。");
  EXPECT_EQ(notices[0].remediation,
            "正確な時刻を示す地点では、arrival_timeにHH:MM:SS形式の有効な値を入力してください。");
  EXPECT_EQ(notices[0].title, "timepoint=1の行に時刻がない");
  EXPECT_EQ(notices[1].title, "stop_areasにarea_idがない");
  EXPECT_EQ(notices[1].message, "stop_areas.txtではarea_idが必須です。");
  EXPECT_EQ(notices[1].remediation, "この行をarea_idに結び付けてください。");
  EXPECT_EQ(
      notices[2].message,
      "2件の翻訳レコードのfield_valueが対象ファイルのどの行とも一致せず、これらの翻訳は適用されません。例：'X'。");
  EXPECT_EQ(
      notices[2].remediation,
      "field_valueを対象フィールドの実際の内容と完全に一致させてください（前後の空白や大文字・小文字も含みます）。");

  FatalError spec_rule{"tr", {{"variant", "disabled_rule_spec"}, {"rule_id", "STP_001"}}, FatalCode::InvalidInput};
  localize_fatal_error(*catalogs, spec_rule);
  EXPECT_EQ(spec_rule.message,
            "ルール「STP_001」はSpecルールのため無効にできません：公開可否の判定はSpecルールに依存します。");
  FatalError dotted{"tr",
                    {{"variant", "archive.cd_truncated"}, {"cursor", "120"}, {"entry_count", "4"}, {"detail", "d"}},
                    FatalCode::ZipUnreadable};
  localize_fatal_error(*catalogs, dotted);
  EXPECT_EQ(
      dotted.message,
      "ZIPアーカイブを開けませんでした：セントラルディレクトリをバイト120より先に読み込めません（想定エントリ数：4）。"
      "ライブラリのエラー：d");
}

// A remedy the Turkish words for one form apart (one per field of DQ_019, one per cause of FLJ_004) has a text of its
// own in every language: the rule's one text told a route description to be written as a name.
TEST(Catalogues, RemediesOfTheirOwnWhereTheTurkishHasThem) {
  auto parsed = parse_catalog(embedded_catalog("tr"), "tr");
  ASSERT_TRUE(std::holds_alternative<Dictionary>(parsed));
  const Dictionary& tr = std::get<Dictionary>(parsed);
  const std::pair<const char*, Dictionary> others[] = {{"en", english()}, {"ja", japanese()}, {"fr", french()}};
  for (const auto& [key, text] : tr.remediations) {
    for (const auto& [name, other] : others) {
      // Where the language has no text for the form it says what it has for the nearest key before it.
      std::string nearest = key;
      while (!other.remediations.contains(nearest) && nearest.find('.') != std::string::npos) {
        nearest.resize(nearest.rfind('.'));
      }
      if (nearest == key) continue;
      const auto said = tr.remediations.find(nearest);
      EXPECT_TRUE(said != tr.remediations.end() && said->second == text)
          << name << " words the remedy of " << key << " as that of " << nearest;
    }
  }
}
