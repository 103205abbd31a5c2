#pragma once

#include <QString>
#include <optional>

#include "models/model_usage.h"

struct ScoutRunStats;

// Model costs as the app shows them: always an estimate from the price table, never a bill.
namespace CostText {

// US dollars for `usage` at `prices`; none when the table has no price for its model. A negative
// figure counts as 0.
std::optional<double> costOf(const ModelUsage& usage, const PriceTable& prices);

// "≈ $0.0123" below a dollar (four places, so a single scan's cost does not read as $0.00),
// "≈ $12.35" from a dollar on.
QString estimate(double dollars);

// The history table's cell and the stat figure: the estimate, "—" for a run without recorded
// usage, "No price" when the table lacks its model.
QString runCost(const std::optional<ModelUsage>& usage, const PriceTable& prices);
// What the figure's tooltip says: the counts behind the estimate, and that it is one.
QString runCostDetail(const std::optional<ModelUsage>& usage, const PriceTable& prices);

// A scout run's scoring calls as usage of `model`.
ModelUsage scoutUsage(const ScoutRunStats& stats, const QString& model);

}  // namespace CostText
