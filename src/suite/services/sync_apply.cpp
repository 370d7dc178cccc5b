#include "suite/services/sync_apply.h"

#include <stdexcept>

#include "sqlite/error.h"
#include "suite/services/sync_checks.h"
#include "suite/services/sync_clock.h"
#include "suite/store/data_service.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

namespace {

// The fields a task update writes, and a material update: those the operation leaves out keep
// their stored values.
constexpr const char* TASK_FIELDS[] = {"name",     "description", "start_date", "end_date", "progress",
                                       "priority", "machine",     "worker",     "status"};
constexpr const char* MATERIAL_FIELDS[] = {"name", "description", "unit", "unit_cost", "lead_time_days", "supplier",
                                           "type"};

template <std::size_t N>
void keep_stored(json& fields, const FieldMap& stored, const char* const (&columns)[N]) {
    for (const char* column : columns)
        if (!fields.contains(column) && stored.contains(column)) fields[column] = stored[column];
}

ApplyOutcome apply_task(const DataService& data, sqlite::Connection& conn, const SyncOperation& op) {
    json task = op.data;
    task["id"] = op.entity_id;
    // Row versions count the writes of each copy; the sender's says nothing here.
    task.erase("row_version");
    if (std::optional<FieldMap> stored = data.find_task_on(conn, op.entity_id)) keep_stored(task, *stored, TASK_FIELDS);
    data.upsert_task_on(conn, task);
    return {};
}

// A new material whose code another material holds here: that one is never written.
std::optional<ApplyOutcome> code_taken(const DataService& data, sqlite::Connection& conn, const json& material) {
    const std::optional<std::string> holder = data.material_id_with_code_on(conn, material.value("code", std::string()));
    if (!holder) return std::nullopt;
    return ApplyOutcome{ApplyOutcome::CODE_TAKEN, "the code " + quoted(material["code"]) + " belongs to the material " +
                                                      quoted(json(*holder)) + " here"};
}

ApplyOutcome apply_material(const DataService& data, sqlite::Connection& conn, const SyncOperation& op) {
    json material = op.data;
    material["id"] = op.entity_id;
    material.erase("row_version");
    if (std::optional<FieldMap> stored = data.find_material_on(conn, op.entity_id)) {
        keep_stored(material, *stored, MATERIAL_FIELDS);
    } else if (std::optional<ApplyOutcome> taken = code_taken(data, conn, material)) {
        return *taken;
    }
    data.upsert_material_on(conn, material);
    return {};
}

// An earlier version's entity: all of a stored row, or the row's absence, is of its latest
// operation.
void settle_legacy(EntityState& state, const std::string& entity_type, bool row_exists) {
    if (!state.legacy) return;
    state.legacy = false;
    state.fields.clear();
    state.deleted.clear();
    const std::string latest = order_key(state.stamp, state.op_id);
    state.key = latest;
    if (!row_exists) {
        state.deleted = latest;
        return;
    }
    for (const char* field : synced_fields(entity_type)) state.set_field(field, latest);
}

// The operation becomes the entity's latest when it is; true when it did.
bool note_latest(EntityState& state, const SyncOperation& op, const std::string& key) {
    if (!state.stamp.empty() && key <= latest_order_key(state)) return false;
    state.stamp = std::string(stamp_of_order_key(key));
    state.op_id = op.id;
    state.key = key;
    state.local = false;
    return true;
}

std::optional<FieldMap> stored_row(const DataService& data, sqlite::Connection& conn, const SyncOperation& op) {
    return op.entity_type == "Task" ? data.find_task_on(conn, op.entity_id) : data.find_material_on(conn, op.entity_id);
}

// A deletion of a task: what older operations set goes; fields set by later ones stay, with the
// values a new row takes for the rest, and the row goes when none stays.
void merge_deletion(const DataService& data, sqlite::Connection& conn, const SyncOperation& op,
                    const std::string& key, EntityState& state, bool& changed) {
    const std::optional<FieldMap> stored = data.find_task_on(conn, op.entity_id);
    settle_legacy(state, op.entity_type, stored.has_value());
    changed = note_latest(state, op, key) || changed;
    if (!state.deleted.empty() && key <= state.deleted) return;
    state.deleted = key;
    changed = true;
    std::erase_if(state.fields, [&](const auto& field) { return field.second < key; });
    if (!stored) return;
    if (state.fields.empty()) {
        data.delete_task_on(conn, op.entity_id);
        return;
    }
    json task = json::object();
    task["id"] = op.entity_id;
    for (const char* field : TASK_FIELDS) task[field] = stored->contains(field) ? (*stored)[field] : json(nullptr);
    if (!state.field_key("status")) task["status"] = "Pending";
    if (!state.field_key("dependencies")) task["dependencies"] = json::array();
    data.upsert_task_on(conn, task);
}

// A change: each field it carries is written unless a later operation set it.
ApplyOutcome merge_change(const DataService& data, sqlite::Connection& conn, const SyncOperation& op,
                          const std::string& key, EntityState& state, bool& changed) {
    const bool task = op.entity_type == "Task";
    const std::optional<FieldMap> stored = stored_row(data, conn, op);
    settle_legacy(state, op.entity_type, stored.has_value());
    const bool latest = note_latest(state, op, key);
    if (!state.deleted.empty() && key < state.deleted) {
        changed = latest;
        return {};
    }
    // A row this copy does not hold is made from what the operation carries.
    if (!stored) state.fields.clear();
    std::vector<const char*> won;
    for (const char* field : synced_fields(op.entity_type)) {
        if (!op.data.contains(field)) continue;
        const std::string* held = state.field_key(field);
        if (!held || *held < key) won.push_back(field);
    }
    changed = latest || !won.empty();
    if (won.empty()) return {};
    json row;
    if (!stored) {
        row = op.data;
        row["id"] = op.entity_id;
        // Row versions count the writes of each copy; the sender's says nothing here.
        row.erase("row_version");
        if (std::optional<ApplyOutcome> taken = task ? std::nullopt : code_taken(data, conn, row)) return *taken;
    } else {
        row = json::object();
        row["id"] = op.entity_id;
        if (!task) row["code"] = (*stored)["code"];
        for (const char* field : task ? std::span<const char* const>(TASK_FIELDS) : synced_fields(op.entity_type))
            row[field] = stored->contains(field) ? (*stored)[field] : json(nullptr);
        // The stored dependencies are a JSON text: written again only when they change.
        for (const char* field : won) row[field] = op.data[field];
    }
    if (task)
        data.upsert_task_on(conn, row);
    else
        data.upsert_material_on(conn, row);
    for (const char* field : won) state.set_field(field, key);
    return {};
}

}  // namespace

std::string latest_order_key(const EntityState& state) {
    return state.key.empty() ? order_key(state.stamp, state.op_id) : state.key;
}

void record_local_change(EntityState& state, const std::string& entity_type, const std::string& operation,
                         const json& data, const std::string& key, bool row_exists) {
    settle_legacy(state, entity_type, row_exists || operation == "DELETE");
    if (operation == "DELETE") {
        // Made after every operation this copy knows: nothing of the older ones stays.
        state.deleted = key;
        state.fields.clear();
    } else {
        for (const char* field : synced_fields(entity_type))
            if (data.contains(field)) state.set_field(field, key);
    }
}

ApplyOutcome merge_received_operation(const DataService& data, sqlite::Connection& conn, const SyncOperation& op,
                                      const std::string& key, EntityState& state, bool& changed) {
    changed = false;
    try {
        const std::string& kind = op.operation;
        if (kind != "CREATE" && kind != "UPDATE" && kind != "DELETE")
            return {ApplyOutcome::CANNOT_APPLY, "Unknown operation type: " + kind};
        ApplyOutcome outcome;
        if (synced_fields(op.entity_type).empty() || (kind == "DELETE" && op.entity_type != "Task"))
            changed = note_latest(state, op, key);  // nothing to write here
        else if (kind == "DELETE")
            merge_deletion(data, conn, op, key, state, changed);
        else
            outcome = merge_change(data, conn, op, key, state, changed);
        if (outcome.kind != ApplyOutcome::APPLIED) changed = false;
        return outcome;
    } catch (const std::exception& e) {
        changed = false;
        if (!is_operation_fault(e)) throw;
        return {ApplyOutcome::CANNOT_APPLY, e.what()};
    }
}

bool is_operation_fault(const std::exception& e) {
    if (const auto* db = dynamic_cast<const sqlite::DatabaseError*>(&e)) {
        if (dynamic_cast<const sqlite::IntegrityError*>(&e)) return true;
        switch (db->sqlite_code() & 0xFF) {
            case SQLITE_CONSTRAINT:
            case SQLITE_MISMATCH:
            case SQLITE_RANGE:
            case SQLITE_TOOBIG:
                return true;
            default:
                return false;
        }
    }
    return dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::out_of_range*>(&e) ||
           dynamic_cast<const std::domain_error*>(&e) || dynamic_cast<const nlohmann::json::exception*>(&e);
}

ApplyOutcome apply_received_operation(const DataService& data, sqlite::Connection& conn, const SyncOperation& op) {
    try {
        const std::string& kind = op.operation;
        if (kind == "DELETE") {
            if (op.entity_type == "Task") data.delete_task_on(conn, op.entity_id);
            return {};
        }
        if (kind != "CREATE" && kind != "UPDATE") return {ApplyOutcome::CANNOT_APPLY, "Unknown operation type: " + kind};
        if (op.entity_type == "Task") return apply_task(data, conn, op);
        if (op.entity_type == "Material") return apply_material(data, conn, op);
        return {};
    } catch (const std::exception& e) {
        if (!is_operation_fault(e)) throw;
        return {ApplyOutcome::CANNOT_APPLY, e.what()};
    }
}

}  // namespace torva::suite
