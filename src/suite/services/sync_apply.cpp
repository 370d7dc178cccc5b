#include "suite/services/sync_apply.h"

#include <stdexcept>

#include "sqlite/error.h"
#include "suite/services/sync_checks.h"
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

ApplyOutcome apply_material(const DataService& data, sqlite::Connection& conn, const SyncOperation& op) {
    json material = op.data;
    material["id"] = op.entity_id;
    material.erase("row_version");
    if (std::optional<FieldMap> stored = data.find_material_on(conn, op.entity_id)) {
        keep_stored(material, *stored, MATERIAL_FIELDS);
    } else if (std::optional<std::string> holder =
                   data.material_id_with_code_on(conn, material.value("code", std::string()))) {
        return {ApplyOutcome::CODE_TAKEN, "the code " + quoted(material["code"]) + " belongs to the material " +
                                              quoted(json(*holder)) + " here"};
    }
    data.upsert_material_on(conn, material);
    return {};
}

}  // namespace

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
