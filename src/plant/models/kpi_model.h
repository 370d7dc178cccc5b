#pragma once
// The KPI table of the reports tab: one row per indicator, its name, value and description as
// texts. The captions are looked up in the current language when the model is built; an
// export writes the texts as they are shown.
#include <string_view>

#include "plant/models/record_table_model.h"
#include "plant/services/kpi_service.h"

namespace torva::plant {

class KpiTableModel : public RecordTableModel<KpiIndicator> {
public:
    enum Column { COL_NAME = 0, COL_VALUE, COL_DESCRIPTION, COLUMN_COUNT };

    struct Caption {
        std::string_view key;
        std::string_view fallback;
    };
    // The translation keys of the three captions, with their fallbacks, in column order.
    static const Caption CAPTIONS[COLUMN_COUNT];

    explicit KpiTableModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
