#pragma once
// Test support: a month of a plant's work in the working program's database, for the tests
// that look at what the tabs show: 30 materials and 10 finished goods with prices, stock and
// BOMs, 20 work orders over two plants (one with a name of 300 characters), finished orders
// with their receipts and this month's period costs. Amounts reach 9,999,999.99 (stock
// values, planned and total costs, selling prices) and 1,234,567.89 (prices, period costs);
// one finished good, FG00001, has a name of 300 characters.
//
//     torva::testing::PlantSeed seed(db);
//     const torva::testing::SeededMonth month = torva::testing::seed_month(seed);
#include <QDate>

#include <string>
#include <vector>

#include "seed.h"

namespace torva::testing {

struct SeededMonth {
    std::string long_name;        // FG00001's name
    std::string long_plant_name;  // the plant P9's name
    std::vector<std::string> order_numbers;
};

// A text of `length` characters made of `words` repeated.
inline std::string repeated_text(const std::string& words, std::size_t length) {
    std::string out;
    while (out.size() < length) out += words;
    // Cut on a character boundary (the words may hold letters of two bytes).
    std::size_t cut = length;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut);
}

inline SeededMonth seed_month(PlantSeed& seed) {
    SeededMonth month;
    month.long_name = repeated_text("Kancelarijski sto radni 1600x800 sa fiokama i metalnim nogarima ", 300);
    month.long_plant_name = repeated_text("Pogon Sever - hala za sečenje, savijanje i farbanje limova ", 300);
    const QDate today = QDate::currentDate();
    const std::string day = today.toString("yyyy-MM-dd").toStdString();
    const std::string stamp = today.toString("yyyy-MM-ddT08:00:00Z").toStdString();
    seed.stamp = stamp;
    seed.begin();

    const std::string far_plant = seed.production_plant("P9", month.long_plant_name);
    const std::string far_line = seed.production_line(far_plant, "L9", "Linija za farbanje");
    const std::string plant = seed.production_plant("P1", "Pogon Jug - montaža i završna obrada");
    const std::string line = seed.production_line(plant, "L1", "Linija za sklapanje kancelarijskog nameštaja");

    const char* kinds[] = {"Čelični profil 40x40x2 mm, pocinkovan", "Vijak M6x20 DIN 933, 8.8", "Boja RAL 7035 svetlo siva",
                           "Iverica 18 mm hrast", "Lim hladno valjani 2 mm", "Točkić fi 50 sa kočnicom"};
    std::vector<std::string> materials;
    for (int i = 1; i <= 30; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "M%05d", i);
        const std::string id = seed.material(code, std::string(kinds[i % 6]) + ", tip " + std::to_string(i));
        // The first costs 1,234,567.89; 8.1 of it in stock are worth 9,999,999.91.
        const double price = i == 1 ? 1234567.89 : 12.5 * i + 0.39;
        seed.price(id, price, "2020-01-01");
        const double on_hand = i == 1 ? 8.1 : 250.0 * i;
        // Every third is below its minimum, every fifth above its maximum.
        const double min_stock = i % 3 == 0 ? on_hand + 100.0 : 1.0;
        const double max_stock = i % 5 == 0 ? 10.0 : 1000000.0;
        seed.stock(id, on_hand, i % 4 == 0 ? 10.0 : 0.0, min_stock, max_stock);
        seed.layer(id, on_hand, price, "2020-01-02");
        materials.push_back(id);
    }

    std::vector<std::string> versions;
    for (int p = 1; p <= 10; ++p) {
        char code[16];
        std::snprintf(code, sizeof code, "FG%05d", p);
        const std::string id =
            seed.product(code, p == 1 ? month.long_name : "Kancelarijska stolica sa podesivim naslonom, model " + std::to_string(p));
        seed.price(id, p == 1 ? 9999999.99 : 98765.43 * p, "2020-01-01");
        seed.stock(id, 12.0 * p, 0.0, 20.0, 30.0);
        const std::string version = seed.version(code, "1.0", "2020-01-01", std::nullopt, true,
                                                 "Osnovna verzija sa ojačanim nogarima i fiokom " + std::to_string(p));
        // Only the first product takes the dear material: 2.5 x 1,234,567.89 per unit.
        for (int l = 0; l < 4; ++l) {
            const std::size_t m = p == 1 && l == 0 ? 0 : 1 + static_cast<std::size_t>(p + l * 7) % (materials.size() - 1);
            seed.line(version, code, materials[m], 2.5);
        }
        versions.push_back(version);
    }

    const char* statuses[] = {"Planned", "Released", "In Progress", "Partially Completed", "Completed"};
    for (int o = 1; o <= 20; ++o) {
        // Each product twice; FG00001 (the long name, the dearest lines) among the finished.
        const int p = o * 3 % 10;
        char number[24];
        std::snprintf(number, sizeof number, "WO-%d-%05d", today.year(), o);
        char code[16];
        std::snprintf(code, sizeof code, "FG%05d", p + 1);
        const std::string status = statuses[(o - 1) % 5];
        const bool done = status == "Completed";
        const bool far = o % 4 == 1 || o == 10;
        const long long quantity = p == 0 ? 3 : 40;
        const std::string wo = seed.order({.product_code = code,
                                           .quantity = quantity,
                                           .status = status,
                                           .bom_version_id = versions[static_cast<std::size_t>(p)],
                                           .due_date = today.addDays(o - 10).toString("yyyy-MM-dd").toStdString(),
                                           .qty_finished = done ? quantity : 0,
                                           .priority = o % 3 ? "High" : "Medium",
                                           .order_number = std::string(number),
                                           .plant_id = far ? far_plant : plant,
                                           .line_id = far ? far_line : line,
                                           .actual_start_date = done ? std::optional<std::string>(day) : std::nullopt,
                                           .actual_end_date = done ? std::optional<std::string>(day) : std::nullopt,
                                           .qty_reserved_pct = 10.0 * (o % 11),
                                           .qty_consumed_pct = done ? 100.0 : 0.0});
        month.order_numbers.push_back(number);
        // FG00001's receipt costs 9,259,259.19 of material (3 x 3,086,419.73).
        if (done)
            seed.receipt({.wo_id = wo, .product_code = code, .qty_produced = quantity,
                          .material_cost = p == 0 ? 9259259.19 : 9876543.21,
                          .unit_cost = p == 0 ? 3086419.73 : 246913.58, .overhead_cost = 123456.78,
                          .labor_cost = 111111.11, .production_date = day});
    }
    seed.period(today.year(), today.month(), 1234567.89, 987654.32, "Redovan mesec");
    seed.period(today.addMonths(-1).year(), today.addMonths(-1).month(), 1000000.0, 900000.0);
    seed.commit();
    return month;
}

}  // namespace torva::testing
