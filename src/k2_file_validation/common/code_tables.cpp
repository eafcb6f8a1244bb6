/*
 * Answers questions about the codes and names found in a transit feed: whether a language tag is
 * well formed, which currencies and time zones exist, whether a price has the right number of
 * decimals, which fields may be translated, and whether the feed looks like a GTFS-JP one. Most
 * answers come from binary searches, so the constant tables must stay in byte order; those defined
 * here are checked while compiling, while the generated ones must arrive sorted. The Japanese
 * check builds on the language tag and kana tests, and the price check on the currency lookup. The
 * functions keep no changing state and can be called in any order.
 */
#include "k2_file_validation/common/code_tables.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/byte_scan.hpp"
#include "core/text.hpp"
#include "k1_parse/known_files.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k2::common {

namespace {

// Whole tags that is_valid_language_tag accepts by exact match before it applies its subtag rules.
// It lowers the tag first, so an entry with a capital letter could never match. The order is by
// bytes: the hyphen sorts before letters, and a prefix such as "zh-min" stands before
// "zh-min-nan".
constexpr std::array<std::string_view, 26> kGrandfatheredTags{
    "art-lojban", "cel-gaulish", "en-gb-oed", "i-ami",     "i-bnn",     "i-default", "i-enochian",
    "i-hak",      "i-klingon",   "i-lux",     "i-mingo",   "i-navajo",  "i-pwn",     "i-tao",
    "i-tay",      "i-tsu",       "no-bok",    "no-nyn",    "sgn-be-fr", "sgn-be-nl", "sgn-ch-de",
    "zh-guoyu",   "zh-hakka",    "zh-min",    "zh-min-nan", "zh-xiang"};

// One row of the currency table. Both currency searches use the code as their key; the minor units
// are the number of decimals an amount in that currency carries.
struct Currency {
  std::string_view code;
  std::uint8_t minor_units;  // 255: the code has none
};
// Codes without minor units stay in the table under this mark instead of being left out. XAU is
// therefore a known code for is_iso4217_currency, while currency_minor_units has no number to give
// for it.
constexpr std::uint8_t kNoMinorUnits = 255;

// Kept strictly ascending by code. The size in the type must follow the rows: with too few rows
// the array ends in empty codes, which break the order and fail the assertion below, and with too
// many it does not compile.
constexpr std::array<Currency, 178> kCurrencies{{
    {"AED", 2}, {"AFN", 2}, {"ALL", 2}, {"AMD", 2}, {"AOA", 2}, {"ARS", 2}, {"AUD", 2}, {"AWG", 2}, {"AZN", 2},
    {"BAM", 2}, {"BBD", 2}, {"BDT", 2}, {"BHD", 3}, {"BIF", 0}, {"BMD", 2}, {"BND", 2}, {"BOB", 2}, {"BOV", 2},
    {"BRL", 2}, {"BSD", 2}, {"BTN", 2}, {"BWP", 2}, {"BYN", 2}, {"BZD", 2}, {"CAD", 2}, {"CDF", 2}, {"CHE", 2},
    {"CHF", 2}, {"CHW", 2}, {"CLF", 4}, {"CLP", 0}, {"CNY", 2}, {"COP", 2}, {"COU", 2}, {"CRC", 2}, {"CUP", 2},
    {"CVE", 2}, {"CZK", 2}, {"DJF", 0}, {"DKK", 2}, {"DOP", 2}, {"DZD", 2}, {"EGP", 2}, {"ERN", 2}, {"ETB", 2},
    {"EUR", 2}, {"FJD", 2}, {"FKP", 2}, {"GBP", 2}, {"GEL", 2}, {"GHS", 2}, {"GIP", 2}, {"GMD", 2}, {"GNF", 0},
    {"GTQ", 2}, {"GYD", 2}, {"HKD", 2}, {"HNL", 2}, {"HTG", 2}, {"HUF", 2}, {"IDR", 2}, {"ILS", 2}, {"INR", 2},
    {"IQD", 3}, {"IRR", 2}, {"ISK", 0}, {"JMD", 2}, {"JOD", 3}, {"JPY", 0}, {"KES", 2}, {"KGS", 2}, {"KHR", 2},
    {"KMF", 0}, {"KPW", 2}, {"KRW", 0}, {"KWD", 3}, {"KYD", 2}, {"KZT", 2}, {"LAK", 2}, {"LBP", 2}, {"LKR", 2},
    {"LRD", 2}, {"LSL", 2}, {"LYD", 3}, {"MAD", 2}, {"MDL", 2}, {"MGA", 2}, {"MKD", 2}, {"MMK", 2}, {"MNT", 2},
    {"MOP", 2}, {"MRU", 2}, {"MUR", 2}, {"MVR", 2}, {"MWK", 2}, {"MXN", 2}, {"MXV", 2}, {"MYR", 2}, {"MZN", 2},
    {"NAD", 2}, {"NGN", 2}, {"NIO", 2}, {"NOK", 2}, {"NPR", 2}, {"NZD", 2}, {"OMR", 3}, {"PAB", 2}, {"PEN", 2},
    {"PGK", 2}, {"PHP", 2}, {"PKR", 2}, {"PLN", 2}, {"PYG", 0}, {"QAR", 2}, {"RON", 2}, {"RSD", 2}, {"RUB", 2},
    {"RWF", 0}, {"SAR", 2}, {"SBD", 2}, {"SCR", 2}, {"SDG", 2}, {"SEK", 2}, {"SGD", 2}, {"SHP", 2}, {"SLE", 2},
    {"SOS", 2}, {"SRD", 2}, {"SSP", 2}, {"STN", 2}, {"SVC", 2}, {"SYP", 2}, {"SZL", 2}, {"THB", 2}, {"TJS", 2},
    {"TMT", 2}, {"TND", 3}, {"TOP", 2}, {"TRY", 2}, {"TTD", 2}, {"TWD", 2}, {"TZS", 2}, {"UAH", 2}, {"UGX", 0},
    {"USD", 2}, {"USN", 2}, {"UYI", 0}, {"UYU", 2}, {"UYW", 4}, {"UZS", 2}, {"VED", 2}, {"VES", 2}, {"VND", 0},
    {"VUV", 0}, {"WST", 2}, {"XAD", 2}, {"XAF", 0}, {"XAG", 255}, {"XAU", 255}, {"XBA", 255}, {"XBB", 255},
    {"XBC", 255}, {"XBD", 255}, {"XCD", 2}, {"XCG", 2}, {"XDR", 255}, {"XOF", 0}, {"XPD", 255}, {"XPF", 0},
    {"XPT", 255}, {"XSU", 255}, {"XTS", 255}, {"XUA", 255}, {"XXX", 255}, {"YER", 2}, {"ZAR", 2}, {"ZMW", 2},
    {"ZWG", 2}
}};

// The position of a name here is the number lookup_iana_timezone returns, so inserting a name
// shifts the number of every later one. Older spellings are entries of their own: Asia/Calcutta
// and Asia/Kolkata have different positions and are not mapped to each other. The order is by
// bytes and not by number, which puts "Etc/GMT+10" before "Etc/GMT+2".
constexpr std::array<std::string_view, 597> kTimeZones{
    "Africa/Abidjan", "Africa/Accra", "Africa/Addis_Ababa", "Africa/Algiers", "Africa/Asmara", "Africa/Asmera",
    "Africa/Bamako", "Africa/Bangui", "Africa/Banjul", "Africa/Bissau", "Africa/Blantyre", "Africa/Brazzaville",
    "Africa/Bujumbura", "Africa/Cairo", "Africa/Casablanca", "Africa/Ceuta", "Africa/Conakry", "Africa/Dakar",
    "Africa/Dar_es_Salaam", "Africa/Djibouti", "Africa/Douala", "Africa/El_Aaiun", "Africa/Freetown",
    "Africa/Gaborone", "Africa/Harare", "Africa/Johannesburg", "Africa/Juba", "Africa/Kampala", "Africa/Khartoum",
    "Africa/Kigali", "Africa/Kinshasa", "Africa/Lagos", "Africa/Libreville", "Africa/Lome", "Africa/Luanda",
    "Africa/Lubumbashi", "Africa/Lusaka", "Africa/Malabo", "Africa/Maputo", "Africa/Maseru", "Africa/Mbabane",
    "Africa/Mogadishu", "Africa/Monrovia", "Africa/Nairobi", "Africa/Ndjamena", "Africa/Niamey",
    "Africa/Nouakchott", "Africa/Ouagadougou", "Africa/Porto-Novo", "Africa/Sao_Tome", "Africa/Timbuktu",
    "Africa/Tripoli", "Africa/Tunis", "Africa/Windhoek", "America/Adak", "America/Anchorage", "America/Anguilla",
    "America/Antigua", "America/Araguaina", "America/Argentina/Buenos_Aires", "America/Argentina/Catamarca",
    "America/Argentina/ComodRivadavia", "America/Argentina/Cordoba", "America/Argentina/Jujuy",
    "America/Argentina/La_Rioja", "America/Argentina/Mendoza", "America/Argentina/Rio_Gallegos",
    "America/Argentina/Salta", "America/Argentina/San_Juan", "America/Argentina/San_Luis",
    "America/Argentina/Tucuman", "America/Argentina/Ushuaia", "America/Aruba", "America/Asuncion",
    "America/Atikokan", "America/Atka", "America/Bahia", "America/Bahia_Banderas", "America/Barbados",
    "America/Belem", "America/Belize", "America/Blanc-Sablon", "America/Boa_Vista", "America/Bogota",
    "America/Boise", "America/Buenos_Aires", "America/Cambridge_Bay", "America/Campo_Grande", "America/Cancun",
    "America/Caracas", "America/Catamarca", "America/Cayenne", "America/Cayman", "America/Chicago",
    "America/Chihuahua", "America/Ciudad_Juarez", "America/Coral_Harbour", "America/Cordoba", "America/Costa_Rica",
    "America/Coyhaique", "America/Creston", "America/Cuiaba", "America/Curacao", "America/Danmarkshavn",
    "America/Dawson", "America/Dawson_Creek", "America/Denver", "America/Detroit", "America/Dominica",
    "America/Edmonton", "America/Eirunepe", "America/El_Salvador", "America/Ensenada", "America/Fort_Nelson",
    "America/Fort_Wayne", "America/Fortaleza", "America/Glace_Bay", "America/Godthab", "America/Goose_Bay",
    "America/Grand_Turk", "America/Grenada", "America/Guadeloupe", "America/Guatemala", "America/Guayaquil",
    "America/Guyana", "America/Halifax", "America/Havana", "America/Hermosillo", "America/Indiana/Indianapolis",
    "America/Indiana/Knox", "America/Indiana/Marengo", "America/Indiana/Petersburg", "America/Indiana/Tell_City",
    "America/Indiana/Vevay", "America/Indiana/Vincennes", "America/Indiana/Winamac", "America/Indianapolis",
    "America/Inuvik", "America/Iqaluit", "America/Jamaica", "America/Jujuy", "America/Juneau",
    "America/Kentucky/Louisville", "America/Kentucky/Monticello", "America/Knox_IN", "America/Kralendijk",
    "America/La_Paz", "America/Lima", "America/Los_Angeles", "America/Louisville", "America/Lower_Princes",
    "America/Maceio", "America/Managua", "America/Manaus", "America/Marigot", "America/Martinique",
    "America/Matamoros", "America/Mazatlan", "America/Mendoza", "America/Menominee", "America/Merida",
    "America/Metlakatla", "America/Mexico_City", "America/Miquelon", "America/Moncton", "America/Monterrey",
    "America/Montevideo", "America/Montreal", "America/Montserrat", "America/Nassau", "America/New_York",
    "America/Nipigon", "America/Nome", "America/Noronha", "America/North_Dakota/Beulah",
    "America/North_Dakota/Center", "America/North_Dakota/New_Salem", "America/Nuuk", "America/Ojinaga",
    "America/Panama", "America/Pangnirtung", "America/Paramaribo", "America/Phoenix", "America/Port-au-Prince",
    "America/Port_of_Spain", "America/Porto_Acre", "America/Porto_Velho", "America/Puerto_Rico",
    "America/Punta_Arenas", "America/Rainy_River", "America/Rankin_Inlet", "America/Recife", "America/Regina",
    "America/Resolute", "America/Rio_Branco", "America/Rosario", "America/Santa_Isabel", "America/Santarem",
    "America/Santiago", "America/Santo_Domingo", "America/Sao_Paulo", "America/Scoresbysund", "America/Shiprock",
    "America/Sitka", "America/St_Barthelemy", "America/St_Johns", "America/St_Kitts", "America/St_Lucia",
    "America/St_Thomas", "America/St_Vincent", "America/Swift_Current", "America/Tegucigalpa", "America/Thule",
    "America/Thunder_Bay", "America/Tijuana", "America/Toronto", "America/Tortola", "America/Vancouver",
    "America/Virgin", "America/Whitehorse", "America/Winnipeg", "America/Yakutat", "America/Yellowknife",
    "Antarctica/Casey", "Antarctica/Davis", "Antarctica/DumontDUrville", "Antarctica/Macquarie",
    "Antarctica/Mawson", "Antarctica/McMurdo", "Antarctica/Palmer", "Antarctica/Rothera", "Antarctica/South_Pole",
    "Antarctica/Syowa", "Antarctica/Troll", "Antarctica/Vostok", "Arctic/Longyearbyen", "Asia/Aden", "Asia/Almaty",
    "Asia/Amman", "Asia/Anadyr", "Asia/Aqtau", "Asia/Aqtobe", "Asia/Ashgabat", "Asia/Ashkhabad", "Asia/Atyrau",
    "Asia/Baghdad", "Asia/Bahrain", "Asia/Baku", "Asia/Bangkok", "Asia/Barnaul", "Asia/Beirut", "Asia/Bishkek",
    "Asia/Brunei", "Asia/Calcutta", "Asia/Chita", "Asia/Choibalsan", "Asia/Chongqing", "Asia/Chungking",
    "Asia/Colombo", "Asia/Dacca", "Asia/Damascus", "Asia/Dhaka", "Asia/Dili", "Asia/Dubai", "Asia/Dushanbe",
    "Asia/Famagusta", "Asia/Gaza", "Asia/Harbin", "Asia/Hebron", "Asia/Ho_Chi_Minh", "Asia/Hong_Kong", "Asia/Hovd",
    "Asia/Irkutsk", "Asia/Istanbul", "Asia/Jakarta", "Asia/Jayapura", "Asia/Jerusalem", "Asia/Kabul",
    "Asia/Kamchatka", "Asia/Karachi", "Asia/Kashgar", "Asia/Kathmandu", "Asia/Katmandu", "Asia/Khandyga",
    "Asia/Kolkata", "Asia/Krasnoyarsk", "Asia/Kuala_Lumpur", "Asia/Kuching", "Asia/Kuwait", "Asia/Macao",
    "Asia/Macau", "Asia/Magadan", "Asia/Makassar", "Asia/Manila", "Asia/Muscat", "Asia/Nicosia",
    "Asia/Novokuznetsk", "Asia/Novosibirsk", "Asia/Omsk", "Asia/Oral", "Asia/Phnom_Penh", "Asia/Pontianak",
    "Asia/Pyongyang", "Asia/Qatar", "Asia/Qostanay", "Asia/Qyzylorda", "Asia/Rangoon", "Asia/Riyadh",
    "Asia/Saigon", "Asia/Sakhalin", "Asia/Samarkand", "Asia/Seoul", "Asia/Shanghai", "Asia/Singapore",
    "Asia/Srednekolymsk", "Asia/Taipei", "Asia/Tashkent", "Asia/Tbilisi", "Asia/Tehran", "Asia/Tel_Aviv",
    "Asia/Thimbu", "Asia/Thimphu", "Asia/Tokyo", "Asia/Tomsk", "Asia/Ujung_Pandang", "Asia/Ulaanbaatar",
    "Asia/Ulan_Bator", "Asia/Urumqi", "Asia/Ust-Nera", "Asia/Vientiane", "Asia/Vladivostok", "Asia/Yakutsk",
    "Asia/Yangon", "Asia/Yekaterinburg", "Asia/Yerevan", "Atlantic/Azores", "Atlantic/Bermuda", "Atlantic/Canary",
    "Atlantic/Cape_Verde", "Atlantic/Faeroe", "Atlantic/Faroe", "Atlantic/Jan_Mayen", "Atlantic/Madeira",
    "Atlantic/Reykjavik", "Atlantic/South_Georgia", "Atlantic/St_Helena", "Atlantic/Stanley", "Australia/ACT",
    "Australia/Adelaide", "Australia/Brisbane", "Australia/Broken_Hill", "Australia/Canberra", "Australia/Currie",
    "Australia/Darwin", "Australia/Eucla", "Australia/Hobart", "Australia/LHI", "Australia/Lindeman",
    "Australia/Lord_Howe", "Australia/Melbourne", "Australia/NSW", "Australia/North", "Australia/Perth",
    "Australia/Queensland", "Australia/South", "Australia/Sydney", "Australia/Tasmania", "Australia/Victoria",
    "Australia/West", "Australia/Yancowinna", "Brazil/Acre", "Brazil/DeNoronha", "Brazil/East", "Brazil/West",
    "CET", "CST6CDT", "Canada/Atlantic", "Canada/Central", "Canada/Eastern", "Canada/Mountain",
    "Canada/Newfoundland", "Canada/Pacific", "Canada/Saskatchewan", "Canada/Yukon", "Chile/Continental",
    "Chile/EasterIsland", "Cuba", "EET", "EST", "EST5EDT", "Egypt", "Eire", "Etc/GMT", "Etc/GMT+0", "Etc/GMT+1",
    "Etc/GMT+10", "Etc/GMT+11", "Etc/GMT+12", "Etc/GMT+2", "Etc/GMT+3", "Etc/GMT+4", "Etc/GMT+5", "Etc/GMT+6",
    "Etc/GMT+7", "Etc/GMT+8", "Etc/GMT+9", "Etc/GMT-0", "Etc/GMT-1", "Etc/GMT-10", "Etc/GMT-11", "Etc/GMT-12",
    "Etc/GMT-13", "Etc/GMT-14", "Etc/GMT-2", "Etc/GMT-3", "Etc/GMT-4", "Etc/GMT-5", "Etc/GMT-6", "Etc/GMT-7",
    "Etc/GMT-8", "Etc/GMT-9", "Etc/GMT0", "Etc/Greenwich", "Etc/UCT", "Etc/UTC", "Etc/Universal", "Etc/Zulu",
    "Europe/Amsterdam", "Europe/Andorra", "Europe/Astrakhan", "Europe/Athens", "Europe/Belfast", "Europe/Belgrade",
    "Europe/Berlin", "Europe/Bratislava", "Europe/Brussels", "Europe/Bucharest", "Europe/Budapest",
    "Europe/Busingen", "Europe/Chisinau", "Europe/Copenhagen", "Europe/Dublin", "Europe/Gibraltar",
    "Europe/Guernsey", "Europe/Helsinki", "Europe/Isle_of_Man", "Europe/Istanbul", "Europe/Jersey",
    "Europe/Kaliningrad", "Europe/Kiev", "Europe/Kirov", "Europe/Kyiv", "Europe/Lisbon", "Europe/Ljubljana",
    "Europe/London", "Europe/Luxembourg", "Europe/Madrid", "Europe/Malta", "Europe/Mariehamn", "Europe/Minsk",
    "Europe/Monaco", "Europe/Moscow", "Europe/Nicosia", "Europe/Oslo", "Europe/Paris", "Europe/Podgorica",
    "Europe/Prague", "Europe/Riga", "Europe/Rome", "Europe/Samara", "Europe/San_Marino", "Europe/Sarajevo",
    "Europe/Saratov", "Europe/Simferopol", "Europe/Skopje", "Europe/Sofia", "Europe/Stockholm", "Europe/Tallinn",
    "Europe/Tirane", "Europe/Tiraspol", "Europe/Ulyanovsk", "Europe/Uzhgorod", "Europe/Vaduz", "Europe/Vatican",
    "Europe/Vienna", "Europe/Vilnius", "Europe/Volgograd", "Europe/Warsaw", "Europe/Zagreb", "Europe/Zaporozhye",
    "Europe/Zurich", "GB", "GB-Eire", "GMT", "GMT+0", "GMT-0", "GMT0", "Greenwich", "HST", "Hongkong", "Iceland",
    "Indian/Antananarivo", "Indian/Chagos", "Indian/Christmas", "Indian/Cocos", "Indian/Comoro",
    "Indian/Kerguelen", "Indian/Mahe", "Indian/Maldives", "Indian/Mauritius", "Indian/Mayotte", "Indian/Reunion",
    "Iran", "Israel", "Jamaica", "Japan", "Kwajalein", "Libya", "MET", "MST", "MST7MDT", "Mexico/BajaNorte",
    "Mexico/BajaSur", "Mexico/General", "NZ", "NZ-CHAT", "Navajo", "PRC", "PST8PDT", "Pacific/Apia",
    "Pacific/Auckland", "Pacific/Bougainville", "Pacific/Chatham", "Pacific/Chuuk", "Pacific/Easter",
    "Pacific/Efate", "Pacific/Enderbury", "Pacific/Fakaofo", "Pacific/Fiji", "Pacific/Funafuti",
    "Pacific/Galapagos", "Pacific/Gambier", "Pacific/Guadalcanal", "Pacific/Guam", "Pacific/Honolulu",
    "Pacific/Johnston", "Pacific/Kanton", "Pacific/Kiritimati", "Pacific/Kosrae", "Pacific/Kwajalein",
    "Pacific/Majuro", "Pacific/Marquesas", "Pacific/Midway", "Pacific/Nauru", "Pacific/Niue", "Pacific/Norfolk",
    "Pacific/Noumea", "Pacific/Pago_Pago", "Pacific/Palau", "Pacific/Pitcairn", "Pacific/Pohnpei",
    "Pacific/Ponape", "Pacific/Port_Moresby", "Pacific/Rarotonga", "Pacific/Saipan", "Pacific/Samoa",
    "Pacific/Tahiti", "Pacific/Tarawa", "Pacific/Tongatapu", "Pacific/Truk", "Pacific/Wake", "Pacific/Wallis",
    "Pacific/Yap", "Poland", "Portugal", "ROC", "ROK", "Singapore", "Turkey", "UCT", "US/Alaska", "US/Aleutian",
    "US/Arizona", "US/Central", "US/East-Indiana", "US/Eastern", "US/Hawaii", "US/Indiana-Starke", "US/Michigan",
    "US/Mountain", "US/Pacific", "US/Samoa", "UTC", "Universal", "W-SU", "WET", "Zulu"
};

// Compares each code with the one before it. Written by hand because Currency has no ordering of
// its own that std::is_sorted could use.
constexpr bool currencies_sorted() {
  for (std::size_t i = 1; i < kCurrencies.size(); ++i) {
    // Equal neighbours fail as well, so this also keeps a code from being entered twice with
    // different minor units.
    if (!(kCurrencies[i - 1].code < kCurrencies[i].code)) return false;
  }
  return true;
}
static_assert(currencies_sorted(), "the currency table is searched by halving");
// A binary search over an unsorted table would silently miss entries, so a misplaced name stops
// the build here. Unlike the currency check, std::is_sorted lets equal neighbours pass, so a name
// entered twice goes unnoticed.
static_assert(std::is_sorted(kGrandfatheredTags.begin(), kGrandfatheredTags.end()));
static_assert(std::is_sorted(kTimeZones.begin(), kTimeZones.end()));

// Plain ASCII ranges, independent of the locale. A byte of a multi-byte UTF-8 character is neither
// a letter nor a digit, whether char is signed or not.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so a caller that needs at least one character must check the length itself,
// as the uses below do.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }



}  // namespace

// Judges the form of a tag, not whether its parts are registered: "qq-ZZ" passes. Letter case is
// ignored, but nothing is trimmed, so a surrounding space makes the tag invalid. After the special
// cases, `i` walks the subtags from left to right and each optional part moves it only when it
// matches. For "zh-Hant-TW" the language leaves i at 1, the script moves it to 2 and the region to
// 3, which is the end, so the tag is valid.
bool is_valid_language_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > 100) return false;
  std::vector<std::string_view> sub = split_on(tag, '-');
  for (std::string_view s : sub) {
    // The steps below rely on every subtag holding 1 to 8 ASCII letters or digits. That makes s[0]
    // readable, and lets the variant test accept five or more characters by length alone.
    if (s.empty() || s.size() > 8) return false;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return is_alpha(c) || is_digit(c); })) return false;
  }
  // A tag for private use needs only something after the "x": "x-foo" passes and "x" alone does
  // not.
  if (ascii_iequals(sub[0], "x")) return sub.size() > 1;
  std::string lowered(tag);
  for (char& c : lowered) c = ascii_lower(c);
  // Must come before the rules below, which would refuse some of these tags: "i-klingon" for its
  // one-letter start, and "en-GB-oed" because "oed" fits no part that may follow a region.
  if (std::binary_search(kGrandfatheredTags.begin(), kGrandfatheredTags.end(), std::string_view(lowered))) {
    return true;
  }
  if (ascii_iequals(sub[0], "i")) return false;
  // The language is 2 to 8 letters long; the upper limit was already enforced for every subtag
  // above.
  if (sub[0].size() < 2 || !all_of(sub[0], is_alpha)) return false;

  std::size_t i = 1;
  // Tests the bound before reading sub[i], so each step can ask about the next subtag even at the
  // end of the tag. It holds `i` by reference and so sees every advance.
  auto next_is = [&](auto pred) { return i < sub.size() && pred(sub[i]); };
  // Only a language of two or three letters may be followed by these, at most three of them. In
  // "zh-yue-HK", "yue" is taken here and "HK" is left for the region. After a longer language, a
  // three-letter subtag fits no step and is refused in the last loop.
  if (sub[0].size() <= 3) {  // extended language subtags
    for (int k = 0; k < 3 && next_is([](std::string_view s) { return s.size() == 3 && all_of(s, is_alpha); }); ++k) {
      ++i;
    }
  }
  // Cannot swallow a four-character variant, since those begin with a digit: in "de-1996" this
  // step is skipped and "1996" is taken as a variant.
  if (next_is([](std::string_view s) { return s.size() == 4 && all_of(s, is_alpha); })) ++i;  // script
  // Two letters or three digits, as in "pt-BR" and "es-419". The loop after it then takes any
  // number of variants, which have at least five characters, or four with a leading digit.
  if (next_is([](std::string_view s) {
        return (s.size() == 2 && all_of(s, is_alpha)) || (s.size() == 3 && all_of(s, is_digit));
      }))
    ++i;  // region
  while (next_is([](std::string_view s) { return s.size() >= 5 || (s.size() == 4 && is_digit(s[0])); })) ++i;

  // Each singleton may open only one extension. Lower-casing makes the repeat in "en-a-bbb-A-ccc"
  // count as one, so that tag is refused.
  std::string seen;  // singletons met so far, lower-cased
  while (i < sub.size()) {
    std::string_view s = sub[i];
    // Whatever the ordered steps above left over must open an extension, which is how parts in the
    // wrong order are caught: in "en-US-Latn" the script comes after the region, is taken by no
    // step and ends here.
    if (s.size() != 1) return false;
    char singleton = ascii_lower(s[0]);
    // Everything after "x" is for private use and needs no further check, since length and
    // characters were tested at the top. At least one subtag must follow; a single character will
    // do, as in "en-x-a".
    if (singleton == 'x') return i + 1 < sub.size();
    if (seen.find(singleton) != std::string::npos) return false;
    seen.push_back(singleton);
    ++i;
    // Counts the subtags of the extension, each of two or more characters. One without any is
    // refused, so "en-a" and "en-a-b" both fail.
    std::size_t taken = 0;
    while (next_is([](std::string_view t) { return t.size() >= 2; })) ++i, ++taken;
    if (taken == 0) return false;
  }
  return true;
}

// Checks the whole tag first, so a malformed one that merely starts with "ja" does not count.
// "ja", "JA" and "ja-JP" are Japanese; "jam" is a different language.
bool is_japanese_language_tag(std::string_view tag) {
  if (!is_valid_language_tag(tag)) return false;
  std::size_t dash = tag.find('-');
  // Without a hyphen, `dash` is npos and substr takes the whole tag.
  return ascii_iequals(tag.substr(0, dash), "ja");
}

// Looks for hiragana or katakana, which mark text as Japanese where Chinese characters alone would
// not: "のりば" is true, "東京駅" is false. Empty text gives false.
bool contains_kana(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Jumps over a run of ASCII in one step, so that only other characters are decoded.
    pos += byte_scan::ascii_prefix(text.data() + pos, text.size() - pos);
    if (pos == text.size()) break;
    // Takes `pos` forward past the character. The loop depends on this to end, also when the bytes
    // are malformed.
    char32_t c = decode_utf8_lossy(text, pos);
    // The first range spans the hiragana and katakana blocks, the second the halfwidth katakana.
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F)) return true;
  }
  return false;
}

// One sign is enough, and the first one found ends the search. Every step can only answer true, so
// their order affects the cost and not the result: the flags come first and the scans of names
// last.
bool detect_gtfs_jp(const FeedTables& tables, bool jp_files_present) {
  if (jp_files_present || tables.gtfs_jp_files_present) return true;
  // Only the first row of feed_info is consulted, and the empty test must come before front().
  if (!tables.feed_info.empty() && is_japanese_language_tag(tables.feed_info.front().feed_lang)) return true;
  for (const auto& t : tables.translations) {
    // The whole tag must match, in any letter case. A translation into plain "ja" is no sign by
    // itself.
    if (ascii_iequals(t.language, "ja-Hrkt")) return true;
  }
  for (const auto& a : tables.agency) {
    // The language alone does not count, because an agency elsewhere may also publish in Japanese;
    // the same row must name the Tokyo time zone too.
    if (a.agency_lang && is_japanese_language_tag(*a.agency_lang) && ascii_iequals(a.agency_timezone, "Asia/Tokyo")) {
      return true;
    }
  }
  for (const auto& a : tables.agency) {
    if (contains_kana(a.agency_name)) return true;
  }
  // The most costly step: a feed without any sign has every stop name scanned before the answer is
  // false.
  for (const auto& s : tables.stops) {
    if (s.stop_name && contains_kana(*s.stop_name)) return true;
  }
  return false;
}

// Trims the code but keeps its case: " JPY " gives 0 and "jpy" gives none. Zero is a real answer,
// so callers must test the optional and not the number. None covers both an unknown code and a
// known one without minor units; is_iso4217_currency tells the two apart.
std::optional<std::uint8_t> currency_minor_units(std::string_view code) {
  std::string_view c = trim_white_space(code);
  auto it = std::lower_bound(kCurrencies.begin(), kCurrencies.end(), c,
                             [](const Currency& e, std::string_view k) { return e.code < k; });
  // The search yields the first code not below `c`, which need not be equal: "JPX" lands on JPY. A
  // text beyond the last code, such as "ZZZ", yields end(), which must be ruled out before `it` is
  // read.
  if (it == kCurrencies.end() || it->code != c || it->minor_units == kNoMinorUnits) return std::nullopt;
  return it->minor_units;
}

// Takes the text exactly as given, unlike currency_minor_units: " EUR" is refused here. Codes
// without minor units, such as XAU, are accepted.
bool is_iso4217_currency(std::string_view code) {
  auto it = std::lower_bound(kCurrencies.begin(), kCurrencies.end(), code,
                             [](const Currency& e, std::string_view k) { return e.code < k; });
  return it != kCurrencies.end() && it->code == code;
}

// False only for a proven mismatch. A blank or unreadable price, a currency that is not three
// bytes long, an unknown code and one without minor units all give true, so true does not mean
// that either value is valid.
bool price_decimals_match_currency(std::string_view price, std::string_view currency) {
  std::string_view p = trim_white_space(price), c = trim_white_space(currency);
  if (p.empty() || c.size() != 3 || !read_decimal(p)) return true;
  std::size_t dot = p.find('.');
  // The full count: a price with 258 decimals must not pass for a currency of 2.
  std::size_t decimals = dot == std::string_view::npos ? 0 : p.size() - dot - 1;
  std::optional<std::uint8_t> units = currency_minor_units(c);
  // The count must be equal, so too few decimals fail just as too many do. With EUR, "2.50" has 4
  // - 1 - 1 = 2 decimals and matches, while "2.5" and "200" do not; with JPY, "200" matches.
  return !units || decimals == *units;
}

// The match is exact in case and spacing, so "asia/tokyo" finds nothing. Position 0 belongs to
// Africa/Abidjan and is a valid result, so callers must test the optional and not the number.
std::optional<std::uint16_t> lookup_iana_timezone(std::string_view name) {
  auto it = std::lower_bound(kTimeZones.begin(), kTimeZones.end(), name);
  if (it == kTimeZones.end() || *it != name) return std::nullopt;
  // The cast loses nothing: with 597 names the highest position is 596.
  return static_cast<std::uint16_t>(it - kTimeZones.begin());
}

// Element i is the name whose lookup returns i, which turns a stored position back into text. The
// view refers to a constant array and stays valid for the whole run.
std::span<const std::string_view> iana_timezone_names() { return kTimeZones; }

// Exact match by binary search, so the generated names must be in ascending byte order; no
// assertion here checks that.
bool is_supported_table_name(std::string_view name) {
  auto names = translatable_fields_generated::supported_table_names();
  return std::binary_search(names.begin(), names.end(), name);
}

// Searches by table and field as one key, which needs the generated rows ordered by table first
// and by field within a table. None means that the pair is not listed.
std::optional<TranslationKind> translatable_field_kind(std::string_view table, std::string_view field) {
  auto rows = translatable_fields_generated::translatable_fields();
  auto it = std::lower_bound(rows.begin(), rows.end(), std::pair(table, field), [](const auto& row, const auto& key) {
    return std::pair(row.table, row.field) < key;
  });
  // The search may stop at a later field of the same table or at the next table, so both parts are
  // compared.
  if (it == rows.end() || it->table != table || it->field != field) return std::nullopt;
  return it->kind;
}

// For the nine tables named below, a field counts when it is a known column of the file or is
// listed in the field table; for others only the field table decides. A true result therefore does
// not promise that translatable_field_kind has a kind for the pair, and callers must still handle
// none.
bool is_translatable_field(std::string_view table, std::string_view field) {
  // These files' known columns include the GTFS-JP ones that the field table lacks.
  static constexpr std::array<std::string_view, 9> kByKnownColumns{
      "agency", "attributions", "feed_info", "levels", "pathways", "routes", "stops", "stop_times", "trips"};
  // A linear search, so this short list need not be sorted, and it is not: "stops" stands before
  // "stop_times".
  if (std::find(kByKnownColumns.begin(), kByKnownColumns.end(), table) != kByKnownColumns.end()) {
    // The column lists are keyed by file name, while `table` comes without the extension.
    std::string file(table);
    file += ".txt";
    if (k1::is_listed(field, k1::known_columns_for_file(file))) return true;
  }
  // Also reached for the nine tables when the field is not among their known columns.
  return translatable_field_kind(table, field).has_value();
}

}  // namespace quellard::k2::common
