// fare_attributes.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "turkish_report.hpp"

using namespace quellard;
using k2_testing::briefs;
using k2_testing::make_table;
using Strings = std::vector<std::string>;

namespace {

// Most rows below stop before the last columns. A cell missing at the end of a row reads as blank,
// which the optional columns accept.
const Strings kHeader = {"fare_id",           "price",     "currency_type", "payment_method", "transfers",
                         "transfer_duration", "agency_id", "ic_price"};

// With flagged set, findings that exist only because of padding are counted in withheld instead of
// being listed as notices. The table is built anew on each call, so runs share nothing.
k2::FareAttributesOutput run(const Strings& header, std::vector<k1::CsvRow> rows, bool flagged = false) {
  return k2::validate_fare_attributes(make_table("fare_attributes.txt", header, std::move(rows)), flagged);
}

}  // namespace

TEST(FareAttributes, RowFindings) {
  struct Case {
    Strings row;
    Strings expected;
    // Off by default, so a case with padding shows the plain finding unless it sets this to true.
    bool flagged = false;
  };
  // Price must parse untrimmed, be finite and not be below 0; "-0" passes because it equals 0.
  // Numbers are reported as parsed ("-1e2" as -100), unparsable text as trimmed. ic_price is
  // looser: padding is accepted, so is inf, and values very near -1 count as -1 (-1.0000000001
  // passes, -1.001 does not). For payment_method "+1" and "01" are read as 1. Flagging hides " 1",
  // which is valid once trimmed, but not " 2". It does not hide a padded transfer_duration: " 300"
  // is still reported. In the last case ic_price is reported right after price, although its
  // column comes last.
  const Case cases[] = {
      {{"F", "2.50", "EUR", "0", "", "", "A", ""}, {}},
      {{"  ", "150", "JPY", "1"}, {"FAR_012 field=fare_id observed= expected=- line=2"}},
      {{"F", " ", "JPY", "1"}, {"FAR_002 field=price observed= expected=sayısal değer line=2"}},
      {{"F", "0", "JPY", "1"}, {}},
      {{"F", "-0", "JPY", "1"}, {}},
      {{"F", "-3", "JPY", "1"}, {"FAR_002 field=price observed=-3 expected=>= 0 line=2"}},
      {{"F", "-0.0001", "XXX", "1"}, {"FAR_002 field=price observed=-0.0001 expected=>= 0 line=2"}},
      {{"F", "-1e2", "JPY", "1"}, {"FAR_002 field=price observed=-100 expected=>= 0 line=2"}},
      {{"F", "inf", "XXX", "1"}, {"FAR_002 field=price observed=inf expected=- line=2"}},
      {{"F", "1e999", "XXX", "1"}, {"FAR_002 field=price observed=1e999 expected=- line=2"}},
      {{"F", "abc", "EUR", "1"}, {"FAR_002 field=price observed=abc expected=- line=2"}},
      {{"F", " 2.50", "EUR", "1"}, {"FAR_002 field=price observed=2.50 expected=- line=2"}},
      {{"F", " 2.50", "EUR", "1"}, {}, true},
      {{"F", " -2.50", "EUR", "1"}, {"FAR_002 field=price observed=-2.50 expected=- line=2"}, true},
      {{"F", "150", "JPY", "1", "", "", "", "-1"}, {}},
      {{"F", "150", "JPY", "1", "", "", "", "-1.0000000001"}, {}},
      {{"F", "150", "JPY", "1", "", "", "", " 0 "}, {}},
      {{"F", "150", "JPY", "1", "", "", "", "inf"}, {}},
      {{"F", "150", "JPY", "1", "", "", "", "-2"}, {"GGL_002 field=ic_price observed=-2 expected=-1 or >= 0 line=2"}},
      {{"F", "150", "JPY", "1", "", "", "", "-1.001"},
       {"GGL_002 field=ic_price observed=-1.001 expected=-1 or >= 0 line=2"}},
      {{"F", "150", "JPY", "1", "", "", "", "-inf"},
       {"GGL_002 field=ic_price observed=-inf expected=-1 or >= 0 line=2"}},
      {{"F", "150", "JPY", "1", "", "", "", "nan"}, {"GGL_002 field=ic_price observed=NaN expected=-1 or >= 0 line=2"}},
      {{"F", "150", "JPY", "1", "", "", "", "abc"}, {"GGL_002 field=ic_price observed=abc expected=-1 or >= 0 line=2"}},
      {{"F", "150", "jpy", "1"}, {"FAR_003 field=currency_type observed=jpy expected=ISO 4217 line=2"}},
      {{"F", "150", " JPY ", "1"}, {}},
      {{"F", "150", "", "1"}, {"FAR_003 field=currency_type observed= expected=ISO 4217 line=2"}},
      {{"F", "150", "JPY", "2"}, {"FAR_004 field=payment_method observed=2 expected=- line=2"}},
      {{"F", "150", "JPY", "+1"}, {}},
      {{"F", "150", "JPY", "01"}, {}},
      {{"F", "150", "JPY", "x"}, {"FAR_004 field=payment_method observed=x expected=- line=2"}},
      {{"F", "150", "JPY", " 1"}, {"FAR_004 field=payment_method observed=1 expected=- line=2"}},
      {{"F", "150", "JPY", " 1"}, {}, true},
      {{"F", "150", "JPY", " 2"}, {"FAR_004 field=payment_method observed=2 expected=- line=2"}, true},
      {{"F", "150", "JPY", ""}, {"FAR_011 field=payment_method observed= expected=- line=2"}},
      {{"F", "150", "JPY", "1", "3"}, {"FAR_005 field=transfers observed=3 expected=- line=2"}},
      {{"F", "150", "JPY", "1", "-1"}, {"FAR_005 field=transfers observed=-1 expected=- line=2"}},
      {{"F", "150", "JPY", "1", " 2 "}, {}, true},
      {{"F", "150", "JPY", "1", "", "4294967295"}, {}},
      {{"F", "150", "JPY", "1", "", "-5"}, {"FAR_006 field=transfer_duration observed=-5 expected=>= 0 line=2"}},
      {{"F", "150", "JPY", "1", "", " 300"},
       {"FAR_006 field=transfer_duration observed=300 expected=>= 0 line=2"},
       true},
      // Every column wrong at once: one finding each, in column order.
      {{" ", "-1", "eur", "5", "9", "x", "", "-3"},
       {"FAR_012 field=fare_id observed= expected=- line=2", "FAR_002 field=price observed=-1 expected=>= 0 line=2",
        "GGL_002 field=ic_price observed=-3 expected=-1 or >= 0 line=2",
        "FAR_003 field=currency_type observed=eur expected=ISO 4217 line=2",
        "FAR_004 field=payment_method observed=5 expected=- line=2",
        "FAR_005 field=transfers observed=9 expected=- line=2",
        "FAR_006 field=transfer_duration observed=x expected=>= 0 line=2"}},
  };
  for (const auto& c : cases) {
    auto out = run(kHeader, {c.row}, c.flagged);
    // The row and the flag are printed because several cases have the same row and differ only in
    // the flag.
    EXPECT_EQ(briefs(out.file.notices), c.expected) << testing::PrintToString(c.row) << " flagged=" << c.flagged;
    // A row keeps its record however many findings it has. ASSERT ends the test on failure, so the
    // cases after it would not run.
    ASSERT_EQ(out.file.records.size(), 1u);
  }
}

// A missing price or payment_method column raises nothing in this step, while a blank cell in a
// column that exists does. currency_type has no such exception: without the column it is read as
// blank text and fails the ISO 4217 check.
TEST(FareAttributes, MissingColumnsRaiseNothingButCurrency) {
  auto out = run({"fare_id"}, {{"F"}});
  EXPECT_EQ(briefs(out.file.notices), Strings{"FAR_003 field=currency_type observed= expected=ISO 4217 line=2"});
  const auto& r = out.file.records.at(0);
  EXPECT_EQ(r.price, std::nullopt);
  EXPECT_EQ(r.currency_type, "");
  EXPECT_EQ(r.payment_method, std::nullopt);

  // Without a fare_id column FAR_012 is not raised, and the record gets a blank id. The price "1"
  // has no decimals, which is right for JPY, so the decimals finding stays away too.
  auto no_id = run({"price", "currency_type"}, {{"1", "JPY"}});
  EXPECT_TRUE(no_id.file.notices.empty());
  EXPECT_EQ(no_id.file.records.at(0).fare_id, "");

  // A table with a header and no rows raises nothing here.
  auto empty = run(kHeader, {});
  EXPECT_TRUE(empty.file.records.empty());
  EXPECT_TRUE(empty.file.notices.empty());
}

// Values that parse are kept even when they break a rule: price -3, payment_method 2 and transfers
// 3 are each reported, yet stay in the record. Text that does not parse becomes nullopt. The ids
// keep their blanks, while the currency is trimmed.
TEST(FareAttributes, RecordsKeepWhatTheyRead) {
  auto out = run(kHeader, {{" F1 ", "-3", " EUR ", "2", "3", "600", " A1 "}, {"F2", "x", "EUR", "x", "", " 5"}});
  ASSERT_EQ(out.file.records.size(), 2u);
  const auto& a = out.file.records[0];
  EXPECT_EQ(a.fare_id, " F1 ");
  EXPECT_EQ(a.price, -3.0);
  EXPECT_EQ(a.currency_type, "EUR");
  EXPECT_EQ(a.payment_method, 2u);
  EXPECT_EQ(a.transfers, 3u);
  EXPECT_EQ(a.transfer_duration, 600u);
  EXPECT_EQ(a.agency_id, " A1 ");
  EXPECT_EQ(a.line, 2u);
  // The row has seven cells and ic_price is the eighth column, so the lookup goes past the end of
  // the row and gives an empty view.
  EXPECT_EQ(a.row.get("ic_price"), std::string_view());
  const auto& b = out.file.records[1];
  EXPECT_EQ(b.price, std::nullopt);
  EXPECT_EQ(b.payment_method, std::nullopt);
  EXPECT_EQ(b.transfers, std::nullopt);
  EXPECT_EQ(b.transfer_duration, 5u);  // padded around a valid number
  // This row ends after six cells, before agency_id, and the field is left without a value.
  EXPECT_EQ(b.agency_id, std::nullopt);
  EXPECT_EQ(b.line, 3u);
}

TEST(FareAttributes, MessagesEntityIdsAndTypes) {
  auto out = run(kHeader, {{"  ", " 2.50", "eur", "2", "x", "-5", "", "-2.5"}, {"F2", "", "EUR", ""}});
  const auto& n = out.file.notices;
  // The first row gives seven findings and the second two, for its blank price and blank
  // payment_method.
  ASSERT_EQ(n.size(), 9u);
  EXPECT_EQ(n[0].rule_id, "FAR_012");
  EXPECT_EQ(n[0].id, "k2/FAR_012#1");
  EXPECT_EQ(n[0].entity_type, EntityType::Fare);
  // The finding about the blank id itself carries no entity id.
  EXPECT_EQ(n[0].entity_id, std::nullopt);
  EXPECT_EQ(n[0].message, "fare_id zorunludur.");
  EXPECT_EQ(turkish_remedy(n[0]), "Her ücret tanımına benzersiz bir fare_id verin.");

  // The blanks of the id still name the row's other findings.
  EXPECT_EQ(n[1].entity_id, "  ");
  // The message quotes the cell as written, leading blank included, hence the two spaces. The
  // observed value in the table of cases above is trimmed.
  EXPECT_EQ(n[1].message, "'price' için sonlu bir f64 bekleniyor, alınan:  2.50");
  EXPECT_EQ(turkish_remedy(n[1]), "price için geçerli bir sayısal değer girin.");
  EXPECT_TRUE(n[1].whitespace_derived);

  EXPECT_EQ(n[2].rule_id, "GGL_002");
  // ic_price is reported under a GGL rule with the entity type Row, whereas FAR_012 above has the
  // type Fare.
  EXPECT_EQ(n[2].entity_type, EntityType::Row);
  EXPECT_EQ(n[2].observed_value, "-2.5");
  EXPECT_EQ(n[2].message, "ic_price '-2.5' geçersiz: -1 veya sıfır/pozitif (>= 0) bir değer olmalıdır.");
  EXPECT_EQ(turkish_remedy(n[2]),
            "ic_price değerini -1 (bilinmiyor) veya sıfır ya da pozitif bir sayı olarak ayarlayın.");

  EXPECT_EQ(n[3].message, "currency_type geçerli bir ISO 4217 kodu değil.");
  EXPECT_EQ(turkish_remedy(n[3]), "3 harfli büyük harf ISO 4217 para birimi kodu kullanın (örn. TRY, EUR).");
  EXPECT_FALSE(n[3].whitespace_derived);

  EXPECT_EQ(n[4].message, "payment_method alanı geçerli bir enum değeri değil.");
  EXPECT_EQ(turkish_remedy(n[4]), "Alanı geçerli bir spec enum değerine ayarlayın.");
  // "x" is not a number at all, so the message asks for a u32. The payment_method "2" above does
  // parse but is out of range, and gets the enum message instead.
  EXPECT_EQ(n[5].message, "'transfers' için u32 bekleniyor, alınan: x");
  EXPECT_FALSE(n[5].whitespace_derived);
  EXPECT_EQ(n[6].message, "'transfer_duration' için u32 bekleniyor, alınan: -5");
  EXPECT_EQ(turkish_remedy(n[6]),
            "transfer_duration değerini negatif olmayan bir tam sayıya ayarlayın veya boş bırakın.");

  // A blank price has the same rule id as a malformed one; only the message and the remedy tell
  // them apart.
  EXPECT_EQ(n[7].rule_id, "FAR_002");
  EXPECT_EQ(n[7].entity_id, "F2");
  EXPECT_EQ(n[7].message, "price zorunludur ve boş bırakılamaz.");
  EXPECT_EQ(turkish_remedy(n[7]), "price alanına geçerli bir sayısal değer girin.");
  EXPECT_EQ(n[8].rule_id, "FAR_011");
  EXPECT_EQ(n[8].message, "payment_method zorunludur.");
  EXPECT_EQ(turkish_remedy(n[8]), "payment_method değerini 0 (peşin) veya 1 (önceden) olarak girin.");
  // The number after "#" is the finding's place in the whole list, not a count for its rule: this
  // is the first FAR_011 and the ninth finding.
  EXPECT_EQ(n[8].id, "k2/FAR_011#9");

  // The two remaining wordings: a price that parses but is negative, and an ic_price that is not a
  // number.
  auto neg = run(kHeader, {{"F", "-3", "JPY", "1", "", "", "", "abc"}});
  ASSERT_EQ(neg.file.notices.size(), 2u);
  EXPECT_EQ(neg.file.notices[0].message, "price negatif olamaz.");
  EXPECT_EQ(turkish_remedy(neg.file.notices[0]), "price alanını sıfır veya pozitif bir değere ayarlayın.");
  EXPECT_EQ(neg.file.notices[1].message, "ic_price 'abc' sayısal değil.");
}

TEST(FareAttributes, WithheldCountsOnlyWhenFlagged) {
  // Four padded cells that are valid once trimmed: two prices, one payment_method and one
  // transfers. Padding after the value, as in "2.50 ", counts like padding before it. The rows are
  // used twice, so run gets a copy each time.
  const std::vector<k1::CsvRow> rows = {{"F1", " 2.50", "EUR", " 1", " 2"}, {"F2", "2.50 ", "EUR", "0", "1"}};
  auto flagged = run(kHeader, rows, true);
  EXPECT_TRUE(flagged.file.notices.empty());
  EXPECT_EQ(flagged.withheld,
            (k2::WithheldCounts{{"fare_attributes.txt", {{"FAR_002", 2}, {"FAR_004", 1}, {"FAR_005", 1}}}}));
  // Withheld or not, the records keep the values the padding spoilt.
  EXPECT_EQ(flagged.file.records[0].price, 2.5);
  EXPECT_EQ(flagged.file.records[0].payment_method, 1u);
  EXPECT_EQ(flagged.file.records[0].transfers, 2u);

  auto plain = run(kHeader, rows, false);
  EXPECT_TRUE(plain.withheld.empty());
  // The same four cells that were counted as 2 + 1 + 1 above now come out as notices, each marked
  // as caused by whitespace.
  ASSERT_EQ(plain.file.notices.size(), 4u);
  for (const auto& n : plain.file.notices) EXPECT_TRUE(n.whitespace_derived) << n.rule_id;
}

TEST(FareAttributes, OneDecimalsFindingForTheFile) {
  auto out = run({"fare_id", "price", "currency_type", "payment_method"}, {{"F1", "1.00", "EUR", "0"},
                                                                           {"F2", "0.90", "EUR", "0"},
                                                                           {"F3", "0.9", "EUR", "0"},
                                                                           {"F4", "150", "JPY", "0"},
                                                                           {"F5", "0.9", "XYZ", "0"},
                                                                           {"F6", "abc", "EUR", "0"},
                                                                           {"F7", "0.9", "EUR", "0"},
                                                                           {"F8", "150.00", " JPY ", "0"}});
  // XYZ and abc raise their own findings but never count.
  ASSERT_EQ(out.file.notices.size(), 3u);
  // The finding for the file is added after those of the rows, so it is the last one.
  const Notice& n = out.file.notices.back();
  EXPECT_EQ(k2_testing::brief(n), "FAR_013 field=price observed=3 rows expected=2 decimal places line=4");
  EXPECT_EQ(n.entity_type, EntityType::File);
  EXPECT_EQ(n.entity_id, std::nullopt);
  EXPECT_EQ(n.scope_key, std::nullopt);
  EXPECT_EQ(n.message,
            "fare_attributes.txt dosyasında 3 tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor "
            "(ör. satır 4: EUR 0.9 — 2 basamak beklenir).");
  EXPECT_EQ(turkish_remedy(n),
            "Tutarları para biriminin ondalık basamak sayısıyla yazın (ör. EUR için 0.90, JPY için 150).");
}

TEST(FareAttributes, DecimalsAreCountedInFull) {
  // 258 decimals must not pass for the 2 of EUR.
  const std::string price = "1." + std::string(258, '0');
  auto out = run({"fare_id", "price", "currency_type", "payment_method"}, {{"F", price, "EUR", "0"}});
  ASSERT_EQ(out.file.notices.size(), 1u);
  EXPECT_EQ(out.file.notices[0].rule_id, "FAR_013");
}
