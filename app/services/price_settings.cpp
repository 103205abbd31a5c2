#include "services/price_settings.h"

#include <QJsonDocument>
#include <QSettings>

namespace {

const QString pricesSetting = QStringLiteral("model_prices");

// The user's entries over the defaults.
PriceTable merged(const PriceTable& entries) {
    PriceTable table = ModelPrices::defaults();
    for (auto it = entries.begin(); it != entries.end(); ++it) table.insert(it.key(), it.value());
    return table;
}

}  // namespace

PriceSettings::PriceSettings(QString settingsFile, QObject* parent)
    : QObject(parent),
      m_settings(settingsFile.isEmpty() ? std::make_unique<QSettings>()
                                        : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {
    // A stored value is the user's own file, but still read as outside data: a broken one gives the defaults.
    const QJsonObject stored = QJsonDocument::fromJson(m_settings->value(pricesSetting).toString().toUtf8()).object();
    m_table = merged(ModelPrices::fromJson(stored));
}

PriceSettings::PriceSettings(InMemory) : m_table(ModelPrices::defaults()) {}

std::unique_ptr<PriceSettings> PriceSettings::inMemory() {
    return std::unique_ptr<PriceSettings>(new PriceSettings(InMemory{}));
}

PriceSettings::~PriceSettings() = default;

void PriceSettings::setPrice(const QString& model, const ModelPrice& price) {
    PriceTable entries = m_table;
    entries.insert(model, price);
    // Only what fromJson would read back is kept, so the table shown is the table stored.
    store(ModelPrices::fromJson(ModelPrices::toJson(entries)));
}

void PriceSettings::reset() {
    if (m_settings) m_settings->remove(pricesSetting);
    m_table = ModelPrices::defaults();
    emit changed();
}

void PriceSettings::store(const PriceTable& entries) {
    m_table = merged(entries);
    if (m_settings) {
        m_settings->setValue(
            pricesSetting,
            QString::fromUtf8(QJsonDocument(ModelPrices::toJson(m_table)).toJson(QJsonDocument::Compact)));
        m_settings->sync();
    }
    emit changed();
}
