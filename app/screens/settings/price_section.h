#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <array>

class PriceSettings;
class QGridLayout;
class QLabel;
class QLineEdit;

// The "Model Prices" section: per model, the dollars per million tokens the app estimates costs
// with. An edit is stored as soon as the field is left, when all four prices of its row are valid.
class PriceSection : public QWidget {
    Q_OBJECT

public:
    explicit PriceSection(PriceSettings& prices, QWidget* parent = nullptr);

private:
    struct Row {
        QString model;
        std::array<QLineEdit*, 4> fields{};
    };
    void rebuildRows();
    void fill();
    void commit(const Row& row);

    PriceSettings& m_prices;
    QWidget* m_rowsHolder = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_problem = nullptr;
    QList<Row> m_rows;
};
