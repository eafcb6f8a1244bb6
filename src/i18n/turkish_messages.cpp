#include "i18n/turkish_messages.hpp"

#include <array>

#include <boost/unordered/unordered_flat_map.hpp>

#include "i18n/catalog.hpp"

namespace quellard::i18n {
namespace {

// clang-format off
constexpr TurkishForm kForms[] = {
    {"AGN_010", "agency_id '{id}' tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"ARC_011", "'{file}' boyutu: {bytes} bayt."},
    {"ARC_033.quote_in_field", "'{file}' RFC 4180'e uymuyor: tırnaksız alan tırnak işareti içeriyor ({rows} satırda; ilk örnek: '{sample}')."},
    {"ARC_033.text_after_quote", "'{file}' RFC 4180'e uymuyor: kapanış tırnağından sonra karakter var ({rows} satırda; ilk örnek: '{sample}')."},
    {"ARS_001", "'{id}' alan kodu tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"ATR_001", "attributions.txt dosyasındaki {rows} kayıtta attribution_id yok                  (ör. satır {first_line}); bu kayıtlar tekrarda ayrılamaz."},
    {"ATR_003", "attributions.txt dosyasındaki {rows} kayıtta hiçbir attribution rolü                  tanımlı değil (ör. satır {first_line})."},
    {"ATR_009", "attributions.txt dosyasındaki {rows} kayıtta agency_id, route_id ve trip_id alanlarından birden fazlası dolu (ör. satır {first_line})."},
    {"BKR_019", "booking_rule_id '{id}' yineleniyor; bu alan dosyanın birincil anahtarıdır."},
    {"BKR_019.missing", "booking_rule_id zorunludur."},
    {"CAL_001", "'{id}' takvim kodu tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"CAL_007", "{from}-{to} arası {days} günlük boşluk '{services}' servisinde."},
    {"CAL_007.services", "{from}-{to} arası {days} günlük boşluk {count} serviste: {services}."},
    {"CAL_010", "'{service}' takviminde yalnızca {active_days} aktif gün var."},
    {"CAL_010.window", "'{service}' takvimi feed'in {window_days} günlük yayın penceresinin yalnızca {active_days} gününde (%{percent}) aktif."},
    {"CAL_012", "{from}-{to} arası {days} günlük yakın dönem inaktif aralık '{services}' servisinde."},
    {"CAL_012.services", "{from}-{to} arası {days} günlük yakın dönem inaktif aralık {count} serviste: {services}."},
    {"CAL_013", "'{services}' takviminin süresi dolmuş (son aktif tarih: {last_date}) — bu servise ait seferler bugün için bulunamaz."},
    {"CAL_013.services", "Son aktif tarihi {last_date} olan {count} servisin süresi dolmuş: {services} — bu servislere ait seferler bugün için bulunamaz."},
    {"CAL_014", "'{service}' servisinin aktif tarihleri ({first}–{last}) feed_info'nun yetkili dönemi ({start}–{end}) dışına taşıyor: {before} gün önce, {after} gün sonra."},
    {"CAL_016", "Feed'in en son servis tarihi {last_date} — bugünden 2 yıldan fazla ileride; bu veri bozuk olabilir."},
    {"CAL_017", "'{service}' takvimi henüz başlamamış; en erken aktif tarih {first_date}. Feed'de bugün aktif olan hiçbir servis yok."},
    {"CAL_020", "Feed geçerlilik penceresi {days} gün (~{years} yıl) — gerçekçi olmayan zaman dilimi."},
    {"CAL_021", "'{service}' servisi bugünü kapsıyor ama önümüzdeki {days} günde aktif günü yok ({trips} sefer etkileniyor)."},
    {"CAL_023", "'{service}' takviminin end_date'i {end_date} — bugünden {years} yıl veya daha fazla ileri; şüpheli/düşük-kaliteli veri (yer-tutucu tarih) olabilir."},
    {"CAL_024", "'{entity_id}' takvimi önümüzdeki 7 günde aktif değil — {observed_value} sefer etkileniyor."},
    {"CLD_007", "'{service}' takviminde {exception_days} özel gün tanımı — temel programdan çok sapma."},
    {"DQ_005b", "Feed'deki hiçbir sefer için stop_times kaydı bulunamadı."},
    {"DQ_005c", "Duraksaların %{percent}'ında koordinat eksik — coğrafi analiz kısıtlı."},
    {"DQ_010", "'{agency}' işleticisi hiçbir hatta kullanılmıyor."},
    {"DQ_016", "'{file}' dosyasında {rows} satırda baştaki/sondaki boşluk var; etkilenen sütunlar: {columns}."},
    {"DQ_018", "'{entity_id}' seferinin yön adı tamamen büyük harf: '{observed_value}'."},
    {"DQ_018.route_desc", "'{route}' hattının açıklaması tamamen büyük harf: '{observed_value}'."},
    {"DQ_018.route_name", "'{route}' hattının uzun adı tamamen büyük harf: '{observed_value}'."},
    {"DQ_018.stop", "'{entity_id}' durağının adı tamamen büyük harf: '{observed_value}'."},
    {"DQ_018.stop_headsign", "stop_headsign değeri tamamen büyük harf: '{observed_value}'."},
    {"DQ_019", "'{entity_id}' seferinin yön adı tamamen küçük harf: '{observed_value}'."},
    {"DQ_019.route_desc", "'{route}' hattının açıklaması tamamen küçük harf: '{observed_value}'."},
    {"DQ_019.route_name", "'{route}' hattının uzun adı tamamen küçük harf: '{observed_value}'."},
    {"DQ_019.stop", "'{entity_id}' durağının adı tamamen küçük harf: '{observed_value}'."},
    {"DQ_019.stop_headsign", "stop_headsign değeri tamamen küçük harf: '{observed_value}'."},
    {"FAR_001", "'{id}' ücret tarifesi tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"FAR_013", "fare_attributes.txt dosyasında {rows} tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. satır {first_line}: {currency} {price} — {decimals} basamak beklenir)."},
    {"FIN_013", "{fares} ücret tarifesinde agency_id eksik; tek kuruluşta önerilir."},
    {"FMD_001", "'{id}' ödeme aracı tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"FPD_001", "'{id}' ücret ürünü aynı (rider_category_id, fare_media_id) kombinasyonuyla tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"FPD_007", "fare_products.txt dosyasında {rows} tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. satır {first_line}: {currency} {amount} — {decimals} basamak beklenir)."},
    {"FRQ_006", "'{trip}' seferinde sefer aralığı {headway_s}sn — eşik {limit_s}sn ({limit_min} dk)."},
    {"GEO_007", "'{entity_id}' güzergahının {from}→{to}. segmentinde {length_km}km kritik atlama (3× eşik)."},
    {"GEO_009.route", "'{stop_id}' kodlu '{stop_name}' durağı '{route}' hattının güzergahından {distance_m}m uzakta (eşik: {limit_m}m)."},
    {"GEO_009.route_example", "'{stop_id}' kodlu '{stop_name}' durağı '{route}' hattının güzergahından {distance_m}m uzakta, örn. {departure} kalkışlı sefer (eşik: {limit_m}m)."},
    {"GEO_009.route_inbound", "'{stop_id}' kodlu '{stop_name}' durağı '{route}' hattının dönüş yönü güzergahından {distance_m}m uzakta (eşik: {limit_m}m)."},
    {"GEO_009.route_inbound_example", "'{stop_id}' kodlu '{stop_name}' durağı '{route}' hattının dönüş yönü güzergahından {distance_m}m uzakta, örn. {departure} kalkışlı sefer (eşik: {limit_m}m)."},
    {"GEO_009.route_outbound", "'{stop_id}' kodlu '{stop_name}' durağı '{route}' hattının gidiş yönü güzergahından {distance_m}m uzakta (eşik: {limit_m}m)."},
    {"GEO_009.route_outbound_example", "'{stop_id}' kodlu '{stop_name}' durağı '{route}' hattının gidiş yönü güzergahından {distance_m}m uzakta, örn. {departure} kalkışlı sefer (eşik: {limit_m}m)."},
    {"GEO_009.shape", "'{stop_id}' kodlu '{stop_name}' durağı '{shape}' no'lu güzergahtan {distance_m}m uzakta (eşik: {limit_m}m)."},
    {"GEO_009.shape_example", "'{stop_id}' kodlu '{stop_name}' durağı '{shape}' no'lu güzergahtan {distance_m}m uzakta, örn. {departure} kalkışlı sefer (eşik: {limit_m}m)."},
    {"GEO_012", "'{stop_name}' durağu (kod: '{entity_id}') çevresinde {observed_value} durak {distance_m}m içinde kümelenmiş."},
    {"GEO_013", "Feed {observed_value} koordinatlı durak içeriyor."},
    {"JPN_001", "'{stop}' durağının adı ('{name}') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu."},
    {"JPN_008.auto", "'{route}' hattının {field} değeri ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde beklenen."},
    {"JPN_008.v3", "'{route}' hattının {field} değeri ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde zorunlu."},
    {"JPN_008.v4", "'{route}' hattının {field} değeri ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde önerilen."},
    {"JPN_009.auto", "'{trip}' seferinin trip_headsign'ı ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde beklenen."},
    {"JPN_009.v3", "'{trip}' seferinin trip_headsign'ı ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde zorunlu."},
    {"JPN_009.v4", "'{trip}' seferinin trip_headsign'ı ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde önerilen."},
    {"JPN_010.auto", "'{name}' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde beklenen."},
    {"JPN_010.v3", "'{name}' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde zorunlu."},
    {"JPN_010.v4", "'{name}' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde önerilen."},
    {"LVL_001", "level_id '{id}' tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"NET_001", "'{id}' ağ kodu tekrarlanıyor."},
    {"OPR_005.frequent", "'{route}' hattının {direction} yönünde {service} takviminde ortalama sefer aralığı {observed_value}dk — aynı tür hatların feed medyanı {median_min}dk (sıradışı sık)."},
    {"OPR_005.sparse", "'{route}' hattının {direction} yönünde {service} takviminde ortalama sefer aralığı {observed_value}dk — aynı tür hatların feed medyanı {median_min}dk (sıradışı seyrek)."},
    {"OPR_007", "'{route}' hattının {dep_suffix}seferinde '{stop_name}' durağı (kod: '{stop_id}') {count}× geçiyor — tekrarlayan operasyon deseni."},
    {"OPR_008", "'{route}' kodlu hattın {direction} yönünde {service} çalışma takviminde '{trip}' {departure} kalkışlı seferindeki {segments} bozuk segmentte en yüksek hız {speed_kmh} km/h — eşik {limit_kmh} km/h."},
    {"OPR_008.untimed", "'{route}' kodlu hattın {direction} yönünde {service} çalışma takviminde '{trip}' seferindeki {segments} bozuk segmentte en yüksek hız {speed_kmh} km/h — eşik {limit_kmh} km/h."},
    {"OPR_009", "'{route}' hattında {trips} gece seferi var (ilk kalkış aralığı {earliest}-{latest})."},
    {"OPR_012", "'{service}' servisinde {from}-{to} arasında {gap_days} günlük servis boşluğu var."},
    {"OPR_013.inbound", "'{route_label}' kodlu hatta yalnızca dönüş yönlü seferler var — karşı yön tanımlı değil."},
    {"OPR_013.outbound", "'{route_label}' kodlu hatta yalnızca gidiş yönlü seferler var — karşı yön tanımlı değil."},
    {"OPR_019", "'{route}' hattında {days} günde birden fazla aktif servis var. Örnek tarihler: {dates}."},
    {"OPR_020", "'{route}' hattında {days} exception gününde birden fazla aktif servis var — override çakışması riski. Örnek tarihler (parantezde çakışan çalışma takvimleri): {dates}."},
    {"PTH_001", "pathway_id '{id}' tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"RCT_001", "'{id}' yolcu kategorisi tekrarlanıyor."},
    {"RCT_006.feed", "Feed'de hicbir rider_category varsayilan degil: {products} ucret urununun her birinde tam olarak 1 varsayilan kategori olmali. Su kategorilerden BIRINI is_default_fare_category=1 yapmak bulgularin tamamini kapatir: {categories}."},
    {"RCT_006.feed_unresolvable", "Feed'de hicbir rider_category varsayilan degil: {products} ucret urununun her birinde tam olarak 1 varsayilan kategori olmali. Tek bir kategoriyi varsayilan yapmak yetmez; urunlerin uygunluk kumeleri ortusmuyor."},
    {"RCT_006.many_defaults", "'{product}' ucret urunu {defaults} varsayilan yolcu kategorisine bagli; en fazla 1 olmali."},
    {"RCT_006.no_default", "'{product}' ucret urununde {eligible} uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam olarak 1 olmali."},
    {"RTS_001", "'{id}' hattı tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"RTS_017", "'{route}' hattının hiçbir seferinde shape_id tanımlı değil — harita gösterimi kısıtlı."},
    {"SHP_009.feed", "{shapes} güzergah şekli kendisiyle kesişiyor — çoğu kavşak/durak geometrisindeki yakın-segment mikro-kesişmedir."},
    {"SHP_009.shape", "'{shape}' güzergah şekli segment {a_from}→{a_to} ile segment {b_from}→{b_to} arasında kendisiyle kesişiyor."},
    {"SHP_009.shape_repeated", "'{shape}' güzergah şekli segment {a_from}→{a_to} ile segment {b_from}→{b_to} arasında kendisiyle kesişiyor. Aynı kesişme {shapes} güzergah şeklinde tekrarlanıyor (makas/istasyon yaklaşması)."},
    {"SHP_009.shape_route", "[{routes}] kodlu hatta ait '{shape}' güzergah şekli segment {a_from}→{a_to} ile segment {b_from}→{b_to} arasında kendisiyle kesişiyor."},
    {"SHP_009.shape_route_repeated", "[{routes}] kodlu hatta ait '{shape}' güzergah şekli segment {a_from}→{a_to} ile segment {b_from}→{b_to} arasında kendisiyle kesişiyor. Aynı kesişme {shapes} güzergah şeklinde tekrarlanıyor (makas/istasyon yaklaşması)."},
    {"SHP_009.shape_routes", "[{routes}] kodlu hatlara ait '{shape}' güzergah şekli segment {a_from}→{a_to} ile segment {b_from}→{b_to} arasında kendisiyle kesişiyor."},
    {"SHP_009.shape_routes_repeated", "[{routes}] kodlu hatlara ait '{shape}' güzergah şekli segment {a_from}→{a_to} ile segment {b_from}→{b_to} arasında kendisiyle kesişiyor. Aynı kesişme {shapes} güzergah şeklinde tekrarlanıyor (makas/istasyon yaklaşması)."},
    {"SHP_010", "shape_id '{shape}' satır {previous_line} ile {second_line} arasında ardışık özdeş koordinat."},
    {"SHP_010.feed", "{shapes} güzergah şeklinde ardışık özdeş koordinat var — tekrarlanan güzergah noktaları."},
    {"SHP_020.feed", "{shapes} güzergah şeklinde tekrarlayan (neredeyse özdeş) nokta var — üretici kaynaklı yoğun nokta gürültüsü."},
    {"SHP_020.shape", "'{shape}' güzergahında nokta {first_point} ile {second_point} neredeyse aynı konumda {position} — tekrarlayan nokta."},
    {"SHP_020.shape_repeated", "'{shape}' güzergahında nokta {first_point} ile {second_point} neredeyse aynı konumda {position} — tekrarlayan nokta. Aynı konum {shapes} güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi)."},
    {"SHP_020.shape_route", "[{routes}] kodlu hatta ait '{shape}' güzergahında nokta {first_point} ile {second_point} neredeyse aynı konumda {position} — tekrarlayan nokta."},
    {"SHP_020.shape_route_repeated", "[{routes}] kodlu hatta ait '{shape}' güzergahında nokta {first_point} ile {second_point} neredeyse aynı konumda {position} — tekrarlayan nokta. Aynı konum {shapes} güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi)."},
    {"SHP_020.shape_routes", "[{routes}] kodlu hatlara ait '{shape}' güzergahında nokta {first_point} ile {second_point} neredeyse aynı konumda {position} — tekrarlayan nokta."},
    {"SHP_020.shape_routes_repeated", "[{routes}] kodlu hatlara ait '{shape}' güzergahında nokta {first_point} ile {second_point} neredeyse aynı konumda {position} — tekrarlayan nokta. Aynı konum {shapes} güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi)."},
    {"SHP_030", "'{shape}' shape'i kullanan {trips} trip stop_times.txt'te shape_dist_traveled kullanıyor, ancak shape noktalarının {missing}/{points} tanesinde shapes.txt shape_dist_traveled değeri eksik."},
    {"STM_012.impossible", "trip_id '{trip}' {departure} kalkışlı stop_sequence {seq_a}-{seq_b} arası hız {speed_kmh} km/h (kuş uçuşu alt sınır) — fiziksel olarak imkansız."},
    {"STM_012.impossible_untimed", "trip_id '{trip}' stop_sequence {seq_a}-{seq_b} arası hız {speed_kmh} km/h (kuş uçuşu alt sınır) — fiziksel olarak imkansız."},
    {"STM_012.same_minute", "trip_id '{trip}' {departure} kalkışlı stop_sequence {seq_a}-{seq_b} arası geçiş süresi sıfır ama mesafe {distance_km} km — aynı dakika içinde kapatılamaz (≥ {needed_kmh} km/h gerekirdi, eşik {limit_kmh} km/h)."},
    {"STM_012.same_minute_untimed", "trip_id '{trip}' stop_sequence {seq_a}-{seq_b} arası geçiş süresi sıfır ama mesafe {distance_km} km — aynı dakika içinde kapatılamaz (≥ {needed_kmh} km/h gerekirdi, eşik {limit_kmh} km/h)."},
    {"STM_017", "'{route}' hattının{dep_suffix} seferinde güzergah mesafe bilgisi (shape_dist_traveled) eksik — durak konumları doğrulanamıyor."},
    {"STM_017.feed", "Feed genelinde shape_dist_traveled hiç kullanılmamış: {shapes} güzergaha ait {trips} sefer etkileniyor — durak konumları güzergah üzerinde doğrulanamıyor."},
    {"STM_020", "'{route}' hattının{dep_suffix} seferinde {seq_a}. ve {seq_b}. duraklar arası {distance_m}m mesafe var ama geçiş süresi 0 girilmiş."},
    {"STM_021", "trip_id '{trip}' {departure} kalkışlı stop_sequence {seq_a}-{seq_b} arası mesafe 0: '{stop_a}' ve '{stop_b}' farklı duraklar ama aynı koordinatta."},
    {"STM_021.untimed", "trip_id '{trip}' stop_sequence {seq_a}-{seq_b} arası mesafe 0: '{stop_a}' ve '{stop_b}' farklı duraklar ama aynı koordinatta."},
    {"STM_025", "trip_id '{trip}' {departure} kalkışlı stop_sequence {seq_a}-{seq_b} arası planlı süre {seconds}s — kısa zamanlama sinyali."},
    {"STM_025.untimed", "trip_id '{trip}' stop_sequence {seq_a}-{seq_b} arası planlı süre {seconds}s — kısa zamanlama sinyali."},
    {"STM_026", "trip_id '{trip}' {departure} kalkışlı stop_sequence {seq_a}-{seq_b} arası mesafe {distance_km} km."},
    {"STM_026.untimed", "trip_id '{trip}' stop_sequence {seq_a}-{seq_b} arası mesafe {distance_km} km."},
    {"STM_028", "'{route}' hattının{dep_suffix} seferinin toplam süresi {duration} — eşik {limit}."},
    {"STM_029", "'{route}' hattının{dep_suffix} seferinin toplam süresi {duration_s}sn — eşik {limit_s}sn."},
    {"STM_035", "trip_id '{trip}' {departure} kalkışlı stop_sequence {seq_a}-{seq_b} arasında aynı durak ({stop}) ardışık iki kez ziyaret ediliyor."},
    {"STM_035.untimed", "trip_id '{trip}' stop_sequence {seq_a}-{seq_b} arasında aynı durak ({stop}) ardışık iki kez ziyaret ediliyor."},
    {"STM_051", "trip_id '{trip}' Flex penceresi tanımlı iken pickup_type={pickup_type} yasaktır."},
    {"STM_051.implicit", "trip_id '{trip}' Flex penceresi tanımlı iken pickup_type={pickup_type} yasaktır. Alan boş bırakılmış; spec boş değeri 0 sayar."},
    {"STM_053", "route_id '{route}' içinde {trips} seferde ardışık duraklar aynı zaman değerini kullanıyor (en uzun seri: {longest_run}; örnek: '{example_trip}')."},
    {"STP_001", "'{id}' durağı tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"STP_020", "'{stop_name}' durağı (kod: '{entity_id}') hiçbir seferde kullanılmıyor."},
    {"STP_029", "'{entity_id}' kodlu '{stop_name}' durağı üst istasyonundan ({parent}) {distance_m}m uzakta (eşik: {limit_m}m)."},
    {"STP_030", "'{entity_id}' kodlu '{stop_name}' istasyonunun hiç peronu yok — hiçbir durak (location_type=0) onu parent_station olarak kullanmıyor; yalnız giriş/düğüm kayıtları bağlı olabilir."},
    {"STP_037", "{stops} fiziksel durağın {missing} tanesinde wheelchair_boarding bilgisi eksik ({percent}%)."},
    {"STP_038", "{stops} fiziksel durağın hiçbirinde wheelchair_boarding bilgisi girilmemiş."},
    {"TRF_016", "Aynı (from_stop, to_stop, trip, route) kombinasyonunda çakışan transfer kaydı (ilk görünüm: satır {first_line}); öncelik belirsiz."},
    {"TRP_001", "'{id}' sefer kodu tekrarlanıyor (ilk görünüm: satır {first_line})."},
    {"TRP_001.empty", "trip_id zorunludur."},
    {"TRP_021", "{trips} seferin {missing} tanesinde bikes_allowed belirtilmemiş ({percent}%)."},
    {"TRP_021.examples", "{trips} seferin {missing} tanesinde bikes_allowed belirtilmemiş ({percent}%). Örnek seferler: {examples}."},
    {"TRP_021.none", "Bu feed'de bikes_allowed alanı hiçbir seferde belirtilmemiş ({trips} sefer)."},
    {"TRP_025", "Seferlerin %{percent}'ında wheelchair_accessible bilgisi eksik veya bilinmiyor (0) — erişilebilirlik verisi yetersiz."},
    {"TRP_028", "{trips} seferin {missing} tanesinde wheelchair_accessible bilgisi eksik ({percent}%)."},
    {"TRP_029", "{trips} seferin hiçbirinde wheelchair_accessible bilgisi girilmemiş."},
    {"VAT_002", "'{stop_name}' (kod: '{stop_id}') durağından {route_count} hat geçiyor ({routes}); transfers.txt'te aktarma tanımlı değil."},
    {"VAT_003.longer_min", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}dk, beklenenden uzun)."},
    {"VAT_003.longer_min_repeated", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}dk, beklenenden uzun). Aynı tarife {repeats} sefer kaydında tekrarlanıyor."},
    {"VAT_003.longer_sigma", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}σ, beklenenden uzun)."},
    {"VAT_003.longer_sigma_repeated", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}σ, beklenenden uzun). Aynı tarife {repeats} sefer kaydında tekrarlanıyor."},
    {"VAT_003.shorter_min", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}dk, beklenenden kısa)."},
    {"VAT_003.shorter_min_repeated", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}dk, beklenenden kısa). Aynı tarife {repeats} sefer kaydında tekrarlanıyor."},
    {"VAT_003.shorter_sigma", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}σ, beklenenden kısa)."},
    {"VAT_003.shorter_sigma_repeated", "'{route}' hattının '{trip}' {departure} kalkışlı seferinin süresi {duration_min}dk — bu saatte beklenen ~{expected_min}dk ({deviation}σ, beklenenden kısa). Aynı tarife {repeats} sefer kaydında tekrarlanıyor."},
    {"VAT_008", "'{shape}' shape'i {route_count} hatta ({percent}%) kullanılıyor — olası yanlış shape ataması."},
};
// clang-format on

const boost::unordered_flat_map<std::string_view, std::string_view>& form_index() {
  static const auto index = [] {
    boost::unordered_flat_map<std::string_view, std::string_view> map;
    for (const TurkishForm& f : kForms) map.emplace(f.key, f.text);
    return map;
  }();
  return index;
}

constexpr std::size_t kMaxArgs = 16;

}  // namespace

bool is_notice_field(std::string_view name) {
  return name == "entity_id" || name == "observed_value" || name == "expected_value" || name == "file" ||
         name == "field" || name == "line";
}

std::span<const TurkishForm> turkish_forms() { return kForms; }

MessageText tr_message(std::string_view key, std::span<const MessageArgs::Arg> args) {
  const auto& index = form_index();
  const auto it = index.find(key);
  if (it == index.end()) throw InvariantError("Türkçe ileti biçimi yok: " + std::string(key));
  const auto dot = key.find('.');
  const std::string_view form = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  std::string text;
  text.reserve(it->second.size() + 16 * args.size());
  fill_into(it->second, text, [&](std::string_view name) -> std::optional<std::string_view> {
    for (const MessageArgs::Arg& a : args) {
      if (a.name == name) return a.value;
    }
    return std::nullopt;
  });
  // A value named as a field of the notice (its entity id, observed value, ...) is the field's own and is read from
  // the notice, not kept twice: floods of findings carry little else.
  std::array<MessageArgs::Arg, kMaxArgs> kept;
  std::size_t n = 0;
  for (const MessageArgs::Arg& a : args) {
    if (is_notice_field(a.name)) continue;
    if (n == kept.size()) throw InvariantError("ileti biçiminde fazla argüman: " + std::string(key));
    kept[n++] = a;
  }
  if (n == 0 && form.empty()) return MessageText(std::move(text));
  return MessageText(std::move(text), MessageArgs(form, std::span<const MessageArgs::Arg>(kept.data(), n)));
}

}  // namespace quellard::i18n
