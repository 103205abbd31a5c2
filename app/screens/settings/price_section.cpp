/*
 * Shows a table of model prices and writes valid edits back to PriceSettings. The stored table is
 * the source: rows are built from its keys and the fields filled from its values. Leaving a field
 * runs commit(), which checks the whole row and stores it. The settings' `changed` signal then
 * leads back to fill(), so the fields show what is stored, whoever changed it.
 */
#include "screens/settings/price_section.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/plain_label.h"
#include "screens/settings/form_parts.h"
#include "services/price_settings.h"

namespace {

// The order of these two arrays, of partsOf() and of the ModelPrice built in commit() must agree,
// as a part is known only by its index from 0 to 3.
const char* const partTitles[] = {"Input", "Output", "Cache write", "Cache read"};
const char* const partNames[] = {"input", "output", "cacheWrite", "cacheRead"};

std::array<double, 4> partsOf(const ModelPrice& price) {
    return {price.input, price.output, price.cacheWrite, price.cacheRead};
}

// A price as typed: a plain decimal number of dollars, from 0 to the highest believable price.
std::optional<double> priceOf(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > ModelPrices::highestPrice) return std::nullopt;
    return value;
}

}  // namespace

PriceSection::PriceSection(PriceSettings& prices, QWidget* parent) : QWidget(parent), m_prices(prices) {
    setObjectName(QStringLiteral("priceSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(FormParts::heading(QStringLiteral("Model Prices"), this));
    QVBoxLayout* rows = nullptr;
    column->addWidget(FormParts::card(this, &rows));
    QWidget* card = rows->parentWidget();
    rows->addWidget(FormParts::note(
        QStringLiteral("US dollars per million tokens. The model costs on the dashboard and the Scout page are "
                       "estimates at these prices — your Anthropic console shows what was billed."),
        card));
    m_rowsHolder = new QWidget(card);
    m_grid = new QGridLayout(m_rowsHolder);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(10);
    rows->addWidget(m_rowsHolder);
    m_problem = new PlainLabel(card);
    m_problem->setObjectName(QStringLiteral("priceProblem"));
    m_problem->setProperty("secondary", true);
    m_problem->hide();
    rows->addWidget(m_problem);
    QPushButton* reset =
        FormParts::outlinedButton(QStringLiteral("Reset to List Prices"), QStringLiteral("priceReset"), card);
    // Nothing is redrawn here; the fields follow through the `changed` signal.
    connect(reset, &QPushButton::clicked, this, [this] { m_prices.reset(); });
    rows->addWidget(reset, 0, Qt::AlignLeft);

    rebuildRows();
    connect(&m_prices, &PriceSettings::changed, this, [this] {
        // The models on screen are compared with the stored ones, order included, to tell a new
        // set of models from new prices.
        QStringList shown;
        for (const Row& row : m_rows) shown << row.model;
        // Rows are rebuilt only when the models change, never under the field being left.
        if (shown != m_prices.table().keys()) rebuildRows();
        fill();
    });
}

// Empties the grid and builds it again, with titles in row 0 and model names in column 0. The
// model at `index` is thus in row index + 1, and its price `part` in column part + 1.
void PriceSection::rebuildRows() {
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        // takeAt() hands over the layout item but not the widget, so each is disposed of
        // separately. The widget goes later, as a rebuild may be running inside a signal from one
        // of these fields.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // The rows point to fields now due for deletion, so they are dropped before anything can read
    // them.
    m_rows.clear();
    m_grid->addWidget(new PlainLabel(QStringLiteral("Model"), m_rowsHolder), 0, 0);
    for (int part = 0; part < 4; ++part)
        m_grid->addWidget(new PlainLabel(QString::fromLatin1(partTitles[part]), m_rowsHolder), 0, part + 1);
    const QStringList models = m_prices.table().keys();
    for (int index = 0; index < models.size(); ++index) {
        Row row{models[index], {}};
        auto* name = new PlainLabel(row.model, m_rowsHolder);
        m_grid->addWidget(name, index + 1, 0);
        for (int part = 0; part < 4; ++part) {
            auto* field = new QLineEdit(m_rowsHolder);
            field->setObjectName(QStringLiteral("price:%1:%2").arg(row.model, QString::fromLatin1(partNames[part])));
            field->setAccessibleName(
                QStringLiteral("%1 price of %2").arg(QString::fromLatin1(partTitles[part]), row.model));
            field->setMaximumWidth(110);
            row.fields[part] = field;
            m_grid->addWidget(field, index + 1, part + 1);
        }
        m_rows.append(row);
        for (QLineEdit* field : row.fields)
            connect(field, &QLineEdit::editingFinished, this, [this, model = row.model] {
                // The row is looked up by model name when the signal comes, since `row` is a local
                // copy and m_rows may have been refilled by then.
                for (const Row& candidate : m_rows)
                    if (candidate.model == model) commit(candidate);
            });
    }
    fill();
}

// setText() does not emit editingFinished, so filling the fields does not lead back into commit().
void PriceSection::fill() {
    for (const Row& row : m_rows) {
        const std::array<double, 4> parts = partsOf(m_prices.table().value(row.model));
        // Up to ten significant digits without trailing zeros: 15 shows as "15" and 3.75 as
        // "3.75".
        for (int part = 0; part < 4; ++part) row.fields[part]->setText(QString::number(parts[part], 'g', 10));
    }
}

// Stores all four prices or none. With 3, 15, "abc" and 0.3 the loop stops at part 2, the message
// names "Cache write", and the stored row stays as it is.
void PriceSection::commit(const Row& row) {
    std::array<double, 4> parts{};
    for (int part = 0; part < 4; ++part) {
        const std::optional<double> value = priceOf(row.fields[part]->text());
        if (!value) {
            m_problem->setText(QStringLiteral("%1 of %2: enter dollars per million tokens, from 0 to %3.")
                                   .arg(QString::fromLatin1(partTitles[part]), row.model)
                                   .arg(ModelPrices::highestPrice, 0, 'f', 0));
            m_problem->show();
            return;
        }
        parts[part] = *value;
    }
    m_problem->hide();
    const ModelPrice price{parts[0], parts[1], parts[2], parts[3]};
    // Leaving a row with the same prices stores nothing, so no change is reported for it.
    if (price != m_prices.table().value(row.model)) m_prices.setPrice(row.model, price);
}
