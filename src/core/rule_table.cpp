// Seed of the rule table; the complete table replaces it.
#include "core/rule_table.hpp"

namespace quellard {
namespace {
using R = ReportId;
constexpr std::string_view kBlocksArc002[] = {"ARC_010", "AGN_003", "AGN_009", "FIN_008", "ATR_010", "STP_022", "DQ_016"};
constexpr std::string_view kBlocksStp001[] = {"STP_009", "STM_002", "GEO_002"};
// Shared by the ARC_001 and STP_001 rows, so an edit here changes both.
constexpr ReportId kR1259[] = {R::R1, R::R2, R::R5, R::R9};
constexpr ReportId kR259[] = {R::R2, R::R5, R::R9};

// Codes must stay unique: the registry fills with insert_or_assign, so of two rows with one code
// lookup_rule would find only the later.
const RuleInfo kRules[] = {
    {std::nullopt, "ARC_001", {}, kR1259, "ZIP arşivi açılamadı", 1.0, 1, Severity::Critical, DedupKey::RuleOnly,
     RuleClass::Spec},
    {std::nullopt, "ARC_002", kBlocksArc002, kR259, "Dosya UTF-8 ile okunamıyor", 1.0, 1, Severity::Critical,
     DedupKey::RuleFile, RuleClass::Quality},
    {"stop_id", "STP_001", kBlocksStp001, kR1259, "stop_id yineleniyor", 1.0, 1, Severity::Critical,
     DedupKey::RuleEntity, RuleClass::Spec},
};
}  // namespace

// The registry keeps pointers into this array, which its static storage keeps valid until the
// program ends.
std::span<const RuleInfo> rule_table() { return kRules; }
}  // namespace quellard
