#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

#include "core/notice.hpp"
#include "i18n/catalog.hpp"
#include "i18n/turkish_messages.hpp"

using namespace quellard;
using namespace quellard::i18n;

namespace {

// Names a template may use besides the arguments of its form: the notice's own fields.
const std::set<std::string> kNoticeFields{"file", "line", "field", "entity_id", "observed_value", "expected_value"};

// Names a template may take from the notice's details.
const std::set<std::string> kDetailNames{"route_label",     "affected_records", "example_record_ids",
                                         "table_name",      "source_value",     "example_trips",
                                         "affected_shapes", "example_shapes",   "example_stops",
                                         "stop_a",          "stop_b",           "affected_services"};

// The names a template reads: its placeholders, and the counts its choices of two forms go by.
std::vector<std::string> placeholders_of(std::string_view text) {
  static const std::regex placeholder(R"(\{([A-Za-z0-9_]+)(?:\|[^{}|]*\|[^{}|]*)?\})");
  std::vector<std::string> names;
  const std::string s(text);
  for (std::sregex_iterator it(s.begin(), s.end(), placeholder), end; it != end; ++it) names.push_back((*it)[1].str());
  return names;
}

const Catalogs& catalogs_of(Lang lang) {
  const Catalogs* catalogs = nullptr;
  std::string error;
  if (!load_catalogs(lang, catalogs, error)) throw std::runtime_error(error);
  return *catalogs;
}

std::string_view rule_of(std::string_view key) { return key.substr(0, key.find('.')); }

// A value no template holds by chance, for each name.
std::vector<std::string> samples_of(const std::vector<std::string>& names) {
  std::vector<std::string> samples;
  for (const auto& name : names) samples.push_back("<" + name + "#7>");
  return samples;
}

// Sets the notice's own field of that name to `value`; false for a name that is not one of its texts.
bool set_notice_field(Notice& notice, std::string_view name, const std::string& value) {
  if (name == "entity_id") notice.entity_id = value;
  else if (name == "observed_value") notice.observed_value = value;
  else if (name == "expected_value") notice.expected_value = value;
  else if (name == "file") notice.file = value;
  else if (name == "field") notice.field = value;
  else return false;
  return true;
}

// Every test of the binary runs with strict form values, so that a raise whose form names a value it does not give
// fails the test of its check instead of leaving a blank in the text.
class StrictFormValues : public testing::Environment {
 public:
  void SetUp() override { set_strict_form_values(true); }
  void TearDown() override { set_strict_form_values(false); }
};
[[maybe_unused]] testing::Environment* const kStrictFormValues = testing::AddGlobalTestEnvironment(
    new StrictFormValues);

}  // namespace

// A form's own values come from its arguments; a notice field it names may be absent (a row without an id), but an
// argument it names and its raise does not give is a slip, not a blank.
TEST(MessageForms, AFormNamesOnlyValuesItsRaiseGives) {
  EXPECT_EQ(tr_message("STP_001", {{"id", "S1"}, {"first_line", "2"}}).text,
            "'S1' durağı tekrarlanıyor (ilk görünüm: satır 2).");
  EXPECT_THROW(tr_message("STP_001", {{"id", "S1"}}), InvariantError);
  EXPECT_THROW(tr_message("STP_001", {{"ids", "S1"}, {"first_line", "2"}}), InvariantError);
  EXPECT_EQ(tr_message("STP_024", {{"observed_value", "3"}}).text, "'' durağında stop_access '3' geçersiz.");
  set_strict_form_values(false);
  EXPECT_EQ(tr_message("STP_001", {{"first_line", "2"}}).text, "'' durağı tekrarlanıyor (ilk görünüm: satır 2).");
  set_strict_form_values(true);
}

// Every form of every worded rule, filled with sample values, reads in en, ja and fr with every value the Turkish
// shows, from a template of its own in each language.
TEST(MessageForms, EveryLanguageNamesWhatTheTurkishNames) {
  const std::pair<Catalogs, std::string_view> languages[] = {
      {catalogs_of(Lang::En), "en"}, {catalogs_of(Lang::Ja), "ja"}, {catalogs_of(Lang::Fr), "fr"}};
  std::set<std::string_view> worded;
  for (const TurkishForm& form : turkish_forms()) {
    const std::string_view rule = rule_of(form.key);
    ASSERT_NE(lookup_rule(rule), nullptr) << form.key;
    worded.insert(rule);
    const std::vector<std::string> names = placeholders_of(form.text);
    const std::vector<std::string> samples = samples_of(names);
    std::vector<MessageArgs::Arg> args;
    for (std::size_t i = 0; i < names.size(); ++i) args.push_back({names[i], samples[i]});
    const std::string_view form_name = form.key.size() > rule.size() ? form.key.substr(rule.size() + 1) : "";

    MessageText made = tr_message(form.key, args);
    for (const auto& sample : samples) EXPECT_NE(made.text.find(sample), std::string::npos) << form.key;
    EXPECT_EQ(made.args.form(), form_name);
    Notice notice;
    notice.rule_id = std::string(rule);
    notice.message = made.text;
    notice.message_args = std::move(made.args);
    // What the form shows of the notice's own fields comes from the notice.
    for (std::size_t i = 0; i < names.size(); ++i) {
      set_notice_field(notice, names[i], samples[i]);
      if (names[i] == "line") ADD_FAILURE() << form.key << ": a line is a number; name it apart";
    }

    for (const auto& [catalogs, lang_name] : languages) {
      const auto own = catalogs.primary.messages.find(std::string(form.key));
      if (own == catalogs.primary.messages.end()) {
        ADD_FAILURE() << lang_name << " has no template of its own for " << form.key;
        continue;
      }
      for (const auto& name : placeholders_of(own->second)) {
        const bool known = std::find(names.begin(), names.end(), name) != names.end() || kNoticeFields.contains(name) ||
                           kDetailNames.contains(name);
        EXPECT_TRUE(known) << lang_name << " " << form.key << " names an unknown value {" << name << "}";
      }
      std::vector<Notice> notices{notice};
      localize_notices(notices, catalogs);
      EXPECT_NE(notices[0].message, notice.message) << lang_name << " " << form.key;
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(notices[0].message.find(samples[i]), std::string::npos)
            << lang_name << " " << form.key << " drops {" << names[i] << "}: " << notices[0].message;
      }
    }
  }

  for (const RuleInfo& rule : all_rules()) EXPECT_TRUE(worded.contains(rule.code)) << rule.code << " has no form";
}

// A remedy that names values of its finding in Turkish names them in every language, Turkish included, from a
// template of the same key filled by the same code; what it names is the notice's own or its message's, which the
// notice carries.
TEST(MessageForms, EveryLanguageRemedyNamesWhatTheTurkishNames) {
  const std::pair<Catalogs, std::string_view> languages[] = {{catalogs_of(Lang::Tr), "tr"},
                                                             {catalogs_of(Lang::En), "en"},
                                                             {catalogs_of(Lang::Ja), "ja"},
                                                             {catalogs_of(Lang::Fr), "fr"}};
  std::map<std::string_view, std::string_view> forms;
  for (const TurkishForm& form : turkish_forms()) forms.emplace(form.key, form.text);
  for (const TurkishForm& remedy : turkish_remedies()) {
    const std::string_view rule = rule_of(remedy.key);
    const std::string_view form_name = remedy.key.size() > rule.size() ? remedy.key.substr(rule.size() + 1) : "";
    const auto message = forms.find(remedy.key);
    const std::vector<std::string> message_names = message == forms.end() ? std::vector<std::string>()
                                                                          : placeholders_of(message->second);
    const std::vector<std::string> names = placeholders_of(remedy.text);
    ASSERT_FALSE(names.empty()) << remedy.key << " names no value";
    Notice notice;
    notice.rule_id = std::string(rule);
    const std::vector<std::string> samples = samples_of(names);
    std::vector<MessageArgs::Arg> args;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (set_notice_field(notice, name, samples[i])) continue;
      if (std::find(message_names.begin(), message_names.end(), name) != message_names.end()) {
        args.push_back({name, samples[i]});
      } else {
        ADD_FAILURE() << remedy.key << " names {" << name << "}, which neither the notice nor its message holds";
      }
    }
    notice.message_args = MessageArgs(form_name, args);

    for (const auto& [catalogs, lang_name] : languages) {
      const auto own = catalogs.primary.remediations.find(std::string(remedy.key));
      if (own == catalogs.primary.remediations.end()) {
        ADD_FAILURE() << lang_name << " has no remedy of its own for " << remedy.key;
        continue;
      }
      for (const auto& name : placeholders_of(own->second)) {
        const bool known = std::find(names.begin(), names.end(), name) != names.end() ||
                           std::find(message_names.begin(), message_names.end(), name) != message_names.end() ||
                           kNoticeFields.contains(name);
        EXPECT_TRUE(known) << lang_name << " " << remedy.key << " names an unknown value {" << name << "}";
      }
      std::vector<Notice> notices{notice};
      localize_notices(notices, catalogs);
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(notices[0].remediation.view().find(samples[i]), std::string::npos)
            << lang_name << " " << remedy.key << " drops {" << names[i] << "}: " << notices[0].remediation;
      }
    }
  }
}

// The Turkish text of a form is its template filled from the arguments it carries, and the arguments go with it.
TEST(MessageForms, TurkishFilledFromItsArguments) {
  const MessageText made = tr_message(
      "VAT_002", {{"stop_name", "Merkez"}, {"stop_id", "S1"}, {"route_count", "2"}, {"routes", "1, 2"}});
  EXPECT_EQ(made.text, "'Merkez' (kod: 'S1') durağından 2 hat geçiyor (1, 2); transfers.txt'te aktarma tanımlı değil.");
  EXPECT_EQ(made.args.find("stop_id"), std::optional<std::string_view>("S1"));
  EXPECT_EQ(made.args.form(), "");
  EXPECT_FALSE(made.args.find("line"));
  // A notice's own field is not kept twice; a form and no other argument is kept alone.
  const MessageText own = tr_message("JPN_010.v4", {{"name", "N"}, {"entity_id", "A1"}});
  EXPECT_FALSE(own.args.find("entity_id"));
  EXPECT_EQ(own.args.form(), "v4");
  EXPECT_THROW(tr_message("VAT_002.nope", {}), InvariantError);
}

// A template that is not a form's own (a worded rule's plain fallback) names only the notice's fields and details:
// no template reads a value back out of another text.
TEST(MessageForms, OtherTemplatesNameKnownValues) {
  std::set<std::string_view> form_keys;
  for (const TurkishForm& form : turkish_forms()) form_keys.insert(form.key);
  for (const auto lang : {Lang::En, Lang::Ja, Lang::Fr}) {
    const Catalogs catalogs = catalogs_of(lang);
    for (const auto& [key, text] : catalogs.primary.messages) {
      if (form_keys.contains(key)) continue;
      for (const auto& name : placeholders_of(text)) {
        EXPECT_TRUE(kNoticeFields.contains(name) || kDetailNames.contains(name)) << key << ": {" << name << "}";
      }
    }
  }
}

TEST(MessageArgs, PackedValuesReadBackAndCopy) {
  const std::string long_text(300, 'z');  // outlives the views the list holds
  const std::vector<MessageArgs::Arg> list{{"a", ""}, {"b", std::string_view("x\0y", 3)}, {"long", long_text}};
  MessageArgs args("feed", list);
  const MessageArgs copy = args;
  EXPECT_EQ(copy, args);
  EXPECT_EQ(copy.form(), "feed");
  EXPECT_EQ(copy.find("a"), std::optional<std::string_view>(""));
  EXPECT_EQ(copy.find("b")->size(), 3u);
  EXPECT_EQ(copy.find("long")->size(), 300u);
  EXPECT_FALSE(copy.find("c"));
  EXPECT_EQ(copy.all().size(), 3u);
  MessageArgs none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.form(), "");
  EXPECT_FALSE(none.find("a"));
}
