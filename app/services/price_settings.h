#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "models/model_usage.h"

class QSettings;

// The model price table the app estimates costs with: the defaults, overridden per model by what the
// user entered in Settings. Kept in the app's own preferences, not in the backend's configuration.
// Observable: `changed()` after every change of the table.
class PriceSettings : public QObject {
    Q_OBJECT

public:
    // `settingsFile` empty: the app's preferences store (QSettings with the application's names).
    explicit PriceSettings(QString settingsFile = {}, QObject* parent = nullptr);
    // Nothing stored: the defaults, for as long as the object lives (tests, screenshots).
    static std::unique_ptr<PriceSettings> inMemory();
    ~PriceSettings() override;

    const PriceTable& table() const { return m_table; }
    // Stores `price` for `model` (a model's entry replaces its default).
    void setPrice(const QString& model, const ModelPrice& price);
    // Back to the defaults: the user's entries are forgotten.
    void reset();

Q_SIGNALS:
    void changed();

private:
    struct InMemory {};
    explicit PriceSettings(InMemory);
    void store(const PriceTable& entries);

    std::unique_ptr<QSettings> m_settings;
    PriceTable m_table;
};
