#include "suite/services/sync_apply.h"

#include "common/logger.h"
#include "suite/services/sync_log.h"
#include "suite/store/data_service.h"

namespace torva::suite {

using json = nlohmann::ordered_json;

bool apply_received_operation(const DataService& data, sqlite::Connection& conn, const SyncOperation& op) {
    try {
        const std::string& kind = op.operation;
        if (kind == "CREATE" || kind == "UPDATE" || kind == "DELETE") {
            try {
                // The row the operation names is the row written, whatever id its fields give.
                auto with_entity_id = [&](json fields) {
                    auto id = fields.find("id");
                    const bool given = id != fields.end() && id->is_string() && !id->get_ref<const std::string&>().empty();
                    if (!given && !op.entity_id.empty()) fields["id"] = op.entity_id;
                    return fields;
                };
                if (kind == "DELETE") {
                    if (op.entity_type == "Task") data.delete_task_on(conn, op.entity_id);
                } else if (op.entity_type == "Task") {
                    json task = with_entity_id(op.data);
                    // Row versions count the writes of each copy; the sender's says nothing here.
                    task.erase("row_version");
                    data.upsert_task_on(conn, task);
                } else if (op.entity_type == "Material") {
                    data.upsert_material_on(conn, with_entity_id(op.data));
                }
                return true;
            } catch (const std::exception& e) {
                log_sync_error("Error applying " + kind + " operation: " + e.what(), e);
                return false;
            }
        }
        get_logger().warning("Unknown operation type: " + printable(kind));
        return false;
    } catch (const std::exception& e) {
        log_sync_error("Error applying operation " + printable(op.id) + ": " + e.what(), e);
        return false;
    }
}

}  // namespace torva::suite
