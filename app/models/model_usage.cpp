/*
 * Reads recorded token counts and converts price tables to and from JSON. The two directions
 * differ in strictness: a usage record with a wrong type throws, while a bad price entry is
 * dropped and the rest of the table is kept. Both price conversions walk the same four parts by
 * index.
 */
#include "models/model_usage.h"

#include <cmath>

#include "models/json_read.h"

using namespace JsonRead;

ModelUsage ModelUsage::fromJson(const QJsonObject& json) {
    ModelUsage usage;
    usage.model = text(json, QStringLiteral("model"));
    usage.inputTokens = integer(json, QStringLiteral("input_tokens"), 0);
    usage.outputTokens = integer(json, QStringLiteral("output_tokens"), 0);
    usage.cacheWriteTokens = integer(json, QStringLiteral("cache_creation_input_tokens"), 0);
    usage.cacheReadTokens = integer(json, QStringLiteral("cache_read_input_tokens"), 0);
    usage.calls = integer(json, QStringLiteral("calls"), 0);
    return usage;
}

namespace ModelPrices {

namespace {

// The order must match the pointers in part(), or prices would be stored under the wrong names.
const char* const partNames[] = {"input", "output", "cache_write", "cache_read"};

// The index is not checked; it must be 0 to 3.
double* part(ModelPrice& price, int index) {
    double* parts[] = {&price.input, &price.output, &price.cacheWrite, &price.cacheRead};
    return parts[index];
}

}  // namespace

PriceTable defaults() {
    // Anthropic's list prices for Claude Haiku 4.5 (https://platform.claude.com/docs/en/about-claude/pricing):
    // $1 input, $5 output, $1.25 five-minute cache write, $0.10 cache read, per million tokens. The
    // backend's classifier and the scout's scorer both call this model.
    return {{QStringLiteral("claude-haiku-4-5-20251001"), ModelPrice{1.0, 5.0, 1.25, 0.10}}};
}

QJsonObject toJson(const PriceTable& table) {
    QJsonObject json;
    for (auto it = table.begin(); it != table.end(); ++it) {
        QJsonObject entry;
        // A copy, because part() needs a price it can change and the table is const.
        ModelPrice price = it.value();
        for (int i = 0; i < 4; ++i) entry.insert(QString::fromLatin1(partNames[i]), *part(price, i));
        json.insert(it.key(), entry);
    }
    return json;
}

PriceTable fromJson(const QJsonObject& json) {
    PriceTable table;
    for (auto it = json.begin(); it != json.end(); ++it) {
        // An entry that is not an object becomes an empty one here, and then fails on its first
        // missing part.
        const QJsonObject entry = it.value().toObject();
        ModelPrice price;
        bool usable = !it.key().isEmpty();
        for (int i = 0; i < 4 && usable; ++i) {
            const QJsonValue value = entry.value(QString::fromLatin1(partNames[i]));
            // Both ends are allowed: 0 and 10000 pass, while -1, 10000.5 and the string "1.0" drop
            // the whole entry.
            usable = value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= 0 &&
                     value.toDouble() <= highestPrice;
            if (usable) *part(price, i) = value.toDouble();
        }
        if (usable) table.insert(it.key(), price);
    }
    return table;
}

}  // namespace ModelPrices
