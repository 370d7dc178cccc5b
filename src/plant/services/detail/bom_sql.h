#pragma once
// The statements of the BOM tables, for the BOM service and for measuring it against the bare
// statements.
#include <optional>
#include <string>
#include <vector>

#include "plant/services/bom_service.h"
#include "plant/store/database.h"

namespace torva::plant::detail {

// Every version, by product code, then version text (text order: "10" before "2").
std::string bom_versions_sql();
std::vector<BomVersionRow> read_bom_versions(Connection& c);

// The lines whose material exists, each with its material's price of the day (0 when none),
// in one statement. Parameters: the day, then (one_version) the version id. Of one version the
// lines come by material code, else by product code, then material code.
std::string bom_lines_sql(bool one_version);
std::vector<BomLineRow> read_bom_lines(Connection& c, const std::optional<std::string>& version_id,
                                       const std::string& day);

}  // namespace torva::plant::detail
