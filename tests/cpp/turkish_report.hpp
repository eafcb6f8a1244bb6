#pragma once
// A finding's remedy as the Turkish report words it: the Turkish catalogue's text, filled from the notice, which is
// what the raise leaves to the catalogue.
#include <string>

#include "core/fatal.hpp"
#include "core/notice.hpp"
#include "i18n/catalog.hpp"

inline std::string turkish_remedy(quellard::Notice notice) {
  const quellard::i18n::Catalogs* catalogs = nullptr;
  std::string error;
  if (!quellard::i18n::load_catalogs(quellard::i18n::Lang::Tr, catalogs, error)) return error;
  quellard::i18n::localize_notice_range({&notice, 1}, *catalogs);
  return std::string(notice.remediation.view());
}

// A fatal error's message as the Turkish report words it: the Turkish catalogue's text, filled from its params.
inline std::string turkish_fatal(quellard::FatalError error) {
  const quellard::i18n::Catalogs* catalogs = nullptr;
  std::string text;
  if (!quellard::i18n::load_catalogs(quellard::i18n::Lang::Tr, catalogs, text)) return text;
  quellard::i18n::localize_fatal_error(*catalogs, error);
  return error.message;
}
