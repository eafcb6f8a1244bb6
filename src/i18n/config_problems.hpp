#pragma once
// The words of a refused configuration.
#include <string>

#include "core/config.hpp"

namespace quellard::i18n {

// The Turkish text of `problem`, the text of the error that refuses the configuration in every language.
std::string config_problem_text(const ConfigProblem& problem);

}  // namespace quellard::i18n
