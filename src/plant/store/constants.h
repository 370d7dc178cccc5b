#pragma once
// Fixed values of the working program: SQLite settings, field limits, item types,
// statuses, move types and references.
#include <string>

#include "common/time_text.h"

namespace torva::plant {

inline constexpr const char* WAL_MODE = "WAL";
inline constexpr int BUSY_TIMEOUT_MS = 30000;
inline constexpr const char* SYNCHRONOUS_MODE = "NORMAL";
inline constexpr int CACHE_SIZE_KB = -64000;
inline constexpr const char* TEMP_STORE = "MEMORY";

inline constexpr double MIN_QUANTITY = 0.0001;
inline constexpr double MAX_QUANTITY = 999999.99;
inline constexpr double MIN_STOCK = 0.0;
inline constexpr double MAX_STOCK = 999999.99;
// A price is above 0 and at most MAX_PRICE.
inline constexpr double MAX_PRICE = 999999.99;
// The smallest price above 0 that a price field of PRICE_DECIMALS decimals holds.
inline constexpr double MIN_PRICE = 0.01;
inline constexpr int MIN_WO_QUANTITY = 1;
inline constexpr int MAX_WO_QUANTITY = 999999;
inline constexpr int QUANTITY_DECIMALS = 4;
inline constexpr int STOCK_DECIMALS = 2;
inline constexpr int PRICE_DECIMALS = 2;
// Decimals a stored stock figure holds: material stock and its FIFO layers take the four of a
// BOM quantity (a backflush consumes such quantities), finished goods the two of their fields.
inline constexpr int MATERIAL_STOCK_DECIMALS = 4;
inline constexpr int FG_STOCK_DECIMALS = 2;

inline constexpr const char* DEFAULT_UNIT = "pcs";
inline constexpr const char* DEFAULT_UOM = "pcs";

inline constexpr const char* MATERIAL_TYPE_MATERIAL = "Material";
inline constexpr const char* MATERIAL_TYPE_FG = "FG";

inline constexpr const char* WO_STATUS_PLANNED = "Planned";
inline constexpr const char* WO_STATUS_RELEASED = "Released";
inline constexpr const char* WO_STATUS_IN_PROGRESS = "In Progress";
inline constexpr const char* WO_STATUS_PARTIALLY_COMPLETED = "Partially Completed";
inline constexpr const char* WO_STATUS_COMPLETED = "Completed";
inline constexpr const char* WO_STATUS_CANCELLED = "Cancelled";

inline constexpr const char* MOVE_TYPE_IN = "IN";
inline constexpr const char* MOVE_TYPE_OUT = "OUT";
inline constexpr const char* MOVE_TYPE_RESV = "RESV";
inline constexpr const char* MOVE_TYPE_CONS = "CONS";
inline constexpr const char* MOVE_TYPE_PROD = "PROD";

inline constexpr const char* REF_MANUAL_ADD = "Ručno dodavanje";
inline constexpr const char* REF_MANUAL_ISSUE = "Ručno izdavanje";
inline constexpr const char* REF_MANUAL_ADD_FG = "Ručno dodavanje FG";
inline constexpr const char* REF_MANUAL_ISSUE_FG = "Ručno izdavanje FG";
inline constexpr const char* REF_BACKFLUSH = "Backflush";
inline constexpr const char* REF_RESERVATION_WO = "Rezervacija za WO";

inline constexpr const char* RESERVATION_STATUS_ACTIVE = "Active";
inline constexpr const char* RESERVATION_STATUS_CONSUMED = "Consumed";
inline constexpr const char* RESERVATION_STATUS_CANCELLED = "Cancelled";

inline constexpr int INITIAL_ROW_VERSION = 0;
inline constexpr int IS_ACTIVE_TRUE = 1;
inline constexpr int IS_ACTIVE_FALSE = 0;

}  // namespace torva::plant
