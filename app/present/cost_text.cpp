/*
 * Prices recorded model usage from a table and words the result for display. costOf does the
 * arithmetic, estimate formats it, and runCost joins the two while keeping apart a run with no
 * usage and a model with no price. runCostDetail explains the same three cases at length, so a
 * change to one must be matched in the other.
 */
#include "present/cost_text.h"

#include <QLocale>
#include <algorithm>

#include "services/scout/scout_service.h"

namespace CostText {

namespace {

double millions(qint64 tokens) {
    return static_cast<double>(std::max<qint64>(tokens, 0)) / 1'000'000.0;
}

QString count(qint64 value) {
    return QLocale(QLocale::English).toString(value);
}

}  // namespace

std::optional<double> costOf(const ModelUsage& usage, const PriceTable& prices) {
    const auto price = prices.constFind(usage.model);
    if (price == prices.constEnd()) return std::nullopt;
    // Prices are per million tokens: 200,000 input tokens at 3 and 10,000 output tokens at 15 come
    // to 0.60 + 0.15 = 0.75.
    return millions(usage.inputTokens) * price->input + millions(usage.outputTokens) * price->output +
           millions(usage.cacheWriteTokens) * price->cacheWrite + millions(usage.cacheReadTokens) * price->cacheRead;
}

QString estimate(double dollars) {
    const double shown = std::max(dollars, 0.0);
    // The number of places depends on the value before rounding, so 0.75 reads "≈ $0.7500" and
    // 0.99999 reads "≈ $1.0000".
    return QStringLiteral("≈ $") + QString::number(shown, 'f', shown < 1.0 ? 4 : 2);
}

QString runCost(const std::optional<ModelUsage>& usage, const PriceTable& prices) {
    if (!usage) return QStringLiteral("—");
    const std::optional<double> dollars = costOf(*usage, prices);
    return dollars ? estimate(*dollars) : QStringLiteral("No price");
}

QString runCostDetail(const std::optional<ModelUsage>& usage, const PriceTable& prices) {
    if (!usage) return QStringLiteral("This scan ran before model usage was recorded.");
    const QString counts =
        QStringLiteral("%1 model call(s): %2 input, %3 output, %4 cache-write and %5 cache-read tokens")
            .arg(count(usage->calls), count(usage->inputTokens), count(usage->outputTokens),
                 count(usage->cacheWriteTokens), count(usage->cacheReadTokens));
    // Tests the same key as costOf, so this text appears exactly when runCost says "No price".
    if (!prices.contains(usage->model))
        return counts + QStringLiteral(".\nNo price is set for %1 — add one in Settings → Model Prices.")
                            .arg(usage->model.isEmpty() ? QStringLiteral("this model") : usage->model);
    return counts + QStringLiteral(".\nAn estimate at the prices in Settings for %1, not a bill.").arg(usage->model);
}

ModelUsage scoutUsage(const ScoutRunStats& stats, const QString& model) {
    // The values are given by position, so their order must follow the fields of ModelUsage.
    return ModelUsage{
        model, stats.inputTokens, stats.outputTokens, stats.cacheWriteTokens, stats.cachedTokens, stats.modelCalls};
}

}  // namespace CostText
