#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <optional>

// What a run's model calls consumed, as the backend (or the scout) recorded it.
struct ModelUsage {
    QString model;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheWriteTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 calls = 0;

    // The backend's `usage` record: model, input_tokens, output_tokens, cache_creation_input_tokens,
    // cache_read_input_tokens, calls. A figure of the wrong type fails the conversion.
    static ModelUsage fromJson(const QJsonObject& json);
    bool operator==(const ModelUsage&) const = default;
};

// A model's list prices in US dollars per million tokens.
struct ModelPrice {
    double input = 0;
    double output = 0;
    double cacheWrite = 0;
    double cacheRead = 0;

    bool operator==(const ModelPrice&) const = default;
};

// Prices by model id.
using PriceTable = QMap<QString, ModelPrice>;

namespace ModelPrices {

// No price above this per million tokens is taken from a stored table: a typo, not a price.
inline constexpr double highestPrice = 10'000;

// The prices of the models the app uses, as Anthropic lists them.
PriceTable defaults();

// {"<model>": {"input", "output", "cache_write", "cache_read"}}.
QJsonObject toJson(const PriceTable& table);
// The table stored by toJson; an entry with a price that is not a number from 0 to highestPrice, or
// with a part missing, is left out.
PriceTable fromJson(const QJsonObject& json);

}  // namespace ModelPrices
