#pragma once
// The Turkish wording of findings: one template per rule and form, filled where the finding is made. The values
// that fill it travel with the finding, so that every catalogue names what the Turkish names.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/notice.hpp"

namespace quellard::i18n {

// One form of a rule's message: the key is the rule code, or the rule code, "." and the form ("RCT_006.feed").
struct TurkishForm {
  std::string_view key;
  std::string_view text;
};

// Every Turkish form, in table order.
std::span<const TurkishForm> turkish_forms();

// The Turkish text of a cell of `column` that does not read as `kind` says ("u32", "date_format", ...), for a
// finding that reports the parse failure itself.
std::string parse_failure_text(std::string_view kind, std::string_view column, std::string_view cell);

// True for the names of a notice's own fields ("entity_id", "observed_value", "expected_value", "file", "field",
// "line"): a form that names one shows the notice's field.
bool is_notice_field(std::string_view name);

// The remedies that name values of their findings, each under the key of the message it goes with.
std::span<const TurkishForm> turkish_remedies();

// Whether a form that names a value its raise does not give (neither an argument nor a notice field) is a broken
// invariant instead of a blank in the text. Off in a run; the C++ tests turn it on, so that such a slip fails the
// test of the check that raises it.
void set_strict_form_values(bool strict);

// The message of the form `key` filled from `args`, carrying them (but those named as notice fields, which must
// hold the notice's own values); an unknown key is a broken invariant.
MessageText tr_message(std::string_view key, std::span<const MessageArgs::Arg> args);
inline MessageText tr_message(std::string_view key, std::initializer_list<MessageArgs::Arg> args) {
  return tr_message(key, std::span<const MessageArgs::Arg>(args.begin(), args.size()));
}

}  // namespace quellard::i18n
