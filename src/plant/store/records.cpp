/*
 * Builds a Material from a row map by looking up each field's key. A missing key leaves the
 * struct's default in place.
 */
#include "plant/store/records.h"

namespace torva::plant {

Material Material::from_dict(const RowMap& m) {
    Material out;
    auto get = [&](const char* key) -> const Value* {
        auto it = m.find(key);
        return it == m.end() ? nullptr : &it->second;
    };
    if (auto* v = get("id")) out.id = v->as_text();
    if (auto* v = get("code")) out.code = v->as_text();
    if (auto* v = get("name")) out.name = v->as_text();
    if (auto* v = get("description")) out.description = v->as_opt_text();
    // A NULL unit keeps the default 'pcs' rather than turning into an empty text, and type at the
    // next step does the same with 'Material'.
    if (auto* v = get("unit")) out.unit = v->is_null() ? out.unit : v->as_text();
    if (auto* v = get("unit_cost")) out.unit_cost = v->as_double();
    if (auto* v = get("lead_time_days")) out.lead_time_days = v->as_int();
    if (auto* v = get("supplier")) out.supplier = v->as_opt_text();
    if (auto* v = get("type")) out.type = v->is_null() ? out.type : v->as_text();
    return out;
}

}  // namespace torva::plant
