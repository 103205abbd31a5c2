// Pricing a run's model usage, and the app's stored price table.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "present/cost_text.h"
#include "services/price_settings.h"
#include "services/scout/scout_service.h"

namespace {

// The id under which the default price table is looked up; a model without an entry there has no
// price.
const QString haiku = QStringLiteral("claude-haiku-4-5-20251001");

}  // namespace

class CostTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachKindOfTokenHasItsOwnPrice_data() {
        QTest::addColumn<qint64>("input");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<qint64>("cacheWrite");
        QTest::addColumn<qint64>("cacheRead");
        QTest::addColumn<QString>("shown");
        // At the list prices of Haiku 4.5: $1, $5, $1.25 and $0.10 per million tokens.
        QTest::newRow("nothing used") << 0LL << 0LL << 0LL << 0LL << "≈ $0.0000";
        QTest::newRow("a million input tokens") << 1'000'000LL << 0LL << 0LL << 0LL << "≈ $1.00";
        QTest::newRow("a million output tokens") << 0LL << 1'000'000LL << 0LL << 0LL << "≈ $5.00";
        QTest::newRow("a million written to the cache") << 0LL << 0LL << 1'000'000LL << 0LL << "≈ $1.25";
        // Amounts below a dollar are shown with four decimals and the larger ones with two, so
        // cheap runs don't all read as zero.
        QTest::newRow("a million read from the cache") << 0LL << 0LL << 0LL << 1'000'000LL << "≈ $0.1000";
        // 0.0023 for input, 0.00205 for output, 0.005125 for cache writes and 0.00123 for cache
        // reads add up to 0.010705, shown as 0.0107.
        QTest::newRow("one small scan") << 2'300LL << 410LL << 4'100LL << 12'300LL << "≈ $0.0107";
        // The negative input counts as zero and isn't subtracted. What is left is 1,000 output
        // tokens at $5 a million, half a cent.
        QTest::newRow("a negative figure counts as nothing") << -5'000'000LL << 1'000LL << 0LL << 0LL << "≈ $0.0050";
    }
    void eachKindOfTokenHasItsOwnPrice() {
        QFETCH(qint64, input);
        QFETCH(qint64, output);
        QFETCH(qint64, cacheWrite);
        QFETCH(qint64, cacheRead);
        QFETCH(QString, shown);
        // The last field is the number of model calls, which has no part in the expected price.
        const ModelUsage usage{haiku, input, output, cacheWrite, cacheRead, 3};
        QCOMPARE(CostText::runCost(usage, ModelPrices::defaults()), shown);
    }

    void costsAreExactBeforeTheyAreRounded() {
        const PriceTable prices{{"m", ModelPrice{3, 15, 3.75, 0.3}}};
        const std::optional<double> dollars =
            CostText::costOf(ModelUsage{"m", 200'000, 10'000, 40'000, 500'000, 9}, prices);
        QVERIFY(dollars);
        // 200,000 at 3, 10,000 at 15, 40,000 at 3.75 and 500,000 at 0.3, each per million, make
        // 1.05 dollars. The comparison is fuzzy because binary fractions don't add up exactly.
        QVERIFY(qFuzzyCompare(*dollars, 0.6 + 0.15 + 0.15 + 0.15));
        // A model missing from the table gives no value rather than zero, so an unknown cost can't
        // pass for a free run.
        QCOMPARE(CostText::costOf(ModelUsage{"other", 1, 1, 1, 1, 1}, prices), std::nullopt);
    }

    void whatACostCellSaysWithoutAFigure() {
        QCOMPARE(CostText::runCost(std::nullopt, ModelPrices::defaults()), QStringLiteral("—"));
        QCOMPARE(CostText::runCost(ModelUsage{"claude-unlisted", 10, 0, 0, 0, 1}, ModelPrices::defaults()),
                 QStringLiteral("No price"));
        QVERIFY(CostText::runCostDetail(std::nullopt, ModelPrices::defaults()).contains("before model usage"));
        QVERIFY(CostText::runCostDetail(ModelUsage{"claude-unlisted", 10, 0, 0, 0, 1}, ModelPrices::defaults())
                    .contains("No price is set for claude-unlisted"));
        QCOMPARE(CostText::estimate(1234.567), QStringLiteral("≈ $1234.57"));
    }

    void aScoutRunIsPricedFromItsCounters() {
        ScoutRunStats stats;
        stats.inputTokens = 1'000'000;
        stats.cachedTokens = 1'000'000;
        stats.cacheWriteTokens = 1'000'000;
        stats.outputTokens = 1'000'000;
        stats.modelCalls = 12;
        const ModelUsage usage = CostText::scoutUsage(stats, haiku);
        QCOMPARE(usage, (ModelUsage{haiku, 1'000'000, 1'000'000, 1'000'000, 1'000'000, 12}));
        // One million of each kind: 1 + 5 + 1.25 + 0.10.
        QCOMPARE(CostText::runCost(usage, ModelPrices::defaults()), QStringLiteral("≈ $7.35"));
    }

    // Each block opens its own PriceSettings on the same file after the previous object is gone,
    // which has the effect of a restart. The last line opens the file once more to show that the
    // reset was stored too.
    void theTableIsStoredInTheAppsOwnSettingsAndSurvivesARestart() {
        QTemporaryDir folder;
        const QString file = folder.filePath("prefs.ini");
        {
            PriceSettings prices(file);
            QCOMPARE(prices.table(), ModelPrices::defaults());
            int notices = 0;
            connect(&prices, &PriceSettings::changed, this, [&] { ++notices; });
            prices.setPrice(haiku, ModelPrice{0.8, 4, 1, 0.08});
            QCOMPARE(notices, 1);
        }
        {
            PriceSettings prices(file);
            QCOMPARE(prices.table().value(haiku), (ModelPrice{0.8, 4, 1, 0.08}));
            prices.reset();
            QCOMPARE(prices.table(), ModelPrices::defaults());
        }
        QCOMPARE(PriceSettings(file).table(), ModelPrices::defaults());
    }

    void aBrokenStoredTableGivesTheDefaults() {
        QTemporaryDir folder;
        const QString file = folder.filePath("prefs.ini");
        {
            // The raw settings object lives in its own block, so its destructor writes the file
            // before PriceSettings reads it. The first text is valid JSON with a negative price
            // and an entry that isn't an object; the result is the full default table, not a
            // half-read one.
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue("model_prices", QString(R"({"claude-haiku-4-5-20251001": {"input": -3, "output": 5,
                "cache_write": 1.25, "cache_read": 0.1}, "x": "y"})"));
        }
        QCOMPARE(PriceSettings(file).table(), ModelPrices::defaults());
        {
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue("model_prices", QString("not json"));
        }
        QCOMPARE(PriceSettings(file).table(), ModelPrices::defaults());
    }
};

QTEST_MAIN(CostTextTest)
#include "cost_text_test.moc"
