// One journey through the Scout page on the local scout store, the job-service stand-in (JSearch and
// Adzuna) and the Messages API stand-in: run, read the cards the model graded, hide one with feedback.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "coro_test.h"
#include "fake_seams.h"
#include "mock_peer.h"
#include "screens/scout/job_card.h"
#include "screens/scout/scout_screen.h"
#include "services/scout/scout_service.h"
#include "state_rig.h"

namespace {

// Each fixture posting that survives the filter gets its own grade, so the order on screen shows
// that the cards follow the model's scores and not the order the services answered in.
struct Grade {
    // Text looked for in the scoring prompt. It is the title as the job service sends it, so
    // markup such as <strong> stays in.
    const char* title;
    int score;
    const char* verdict;
};
// Deliberately not sorted by score: 52, 66, 91, 78 must appear on screen as 91, 78, 66, 52.
const Grade grades[] = {{"Applied AI Engineer (Contract)", 52, "maybe"},
                        {"Remote AV Technician", 66, "maybe"},
                        {"Desktop Support Engineer - Remote", 91, "apply"},
                        {"<strong>IT Support</strong> Specialist", 78, "apply"}};

QByteArray scoringRules() {
    QJsonArray rules;
    for (const Grade& grade : grades) {
        const QJsonObject input{{"score", grade.score},
                                {"fit_a", grade.score},
                                {"fit_b", 40},
                                {"verdict", grade.verdict},
                                {"resume_variant", "it_support"},
                                {"reasons", QJsonArray{"fits"}},
                                {"red_flags", QJsonArray{}},
                                {"tailoring_tips", QJsonArray{"tip"}}};
        rules.append(QJsonObject{
            {"match", QJsonObject{{"tool", "score_job"}, {"user_contains", QString::fromUtf8(grade.title)}}},
            {"answer", QJsonObject{{"tool_use", QJsonObject{{"name", "score_job"}, {"input", input}}},
                                   // Each answer's usage, so that the run's cost is known: $0.0025 a call at
                                   // Haiku 4.5's list prices.
                                   {"usage", QJsonObject{{"input_tokens", 1000},
                                                         {"output_tokens", 200},
                                                         {"cache_creation_input_tokens", 400},
                                                         {"cache_read_input_tokens", 0}}}}}});
    }
    return QJsonDocument(rules).toJson(QJsonDocument::Compact);
}

const QByteArray apiKeys =
    R"({"anthropic_api_key":"sk-test","jsearch_api_key":"js-key","adzuna_app_id":"az-id","adzuna_app_key":"az-key"})";
// The general settings reply shows the secret keys as dots, while the Adzuna id stays readable.
// Usable values come from the separate api-keys route.
const QByteArray maskedConfig =
    R"({"theme_mode":"dark","anthropic_api_key":"••••••••","jsearch_api_key":"••••••••","adzuna_app_id":"az-id",)"
    R"("adzuna_app_key":"••••••••"})";

// Puts the example profile where the scout service looks for the candidate's setting. False means
// that a file could not be opened or that nothing was written, so an empty example also fails.
bool copyExampleSetting(const QString& to) {
    QFile example(QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE));
    QFile setting(to);
    if (!example.open(QIODevice::ReadOnly) || !setting.open(QIODevice::WriteOnly)) return false;
    return setting.write(example.readAll()) > 0;
}

// Cards of earlier redraws wait for their deferred deletion, hidden.
QList<JobCard*> shownCards(QWidget& screen) {
    QList<JobCard*> shown;
    for (JobCard* card : screen.findChildren<JobCard*>())
        if (card->isVisible()) shown.append(card);
    return shown;
}

// Gives an empty string when there is no such label, so a comparison fails with a readable
// difference instead of a null access.
QString textOf(QWidget& parent, const QString& name) {
    auto* label = parent.findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

}  // namespace

class ScoutFlowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tests show and close windows, and closing the last one would otherwise ask the
    // application to quit.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void runGradeAndHideACard() {
        MockPeer jobs(mockJobsBinary());
        MockPeer claude(mockAnthropicBinary());
        QVERIFY(jobs.isRunning() && claude.isRunning());
        qputenv("QUILLORY_JSEARCH_BASE_URL", jobs.url().toString().toUtf8());
        qputenv("QUILLORY_ADZUNA_BASE_URL", jobs.url().toString().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", claude.url().toString().toUtf8());
        // The rules must be in place before the run, since scoring requests are matched against
        // them as they arrive.
        claude.post("/_mock/rules", scoringRules());

        StateRig rig(nullptr, [](FakeBackend& backend) {
            backend.setRoute("GET /config", FakeResponse::json(200, maskedConfig));
            backend.setRoute("GET /config/api-keys", FakeResponse::json(200, apiKeys));
        });
        QVERIFY(rig.waitReady());
        ScoutService& scout = rig.state->scout();
        // The profile is copied before the screen is created; with it present, the screen must not
        // show its setup panel.
        QVERIFY(copyExampleSetting(scout.candidateSettingPath()));

        FakeSeams seams;
        ScoutScreen screen(*rig.state, seams.seams());
        screen.resize(900, 800);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(shownCards(screen).isEmpty());
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("scoutSetup")));

        QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("runScout")), Qt::LeftButton);
        // Both conditions are needed: statistics show that a run has produced a result, and the
        // running flag shows that it has ended. The long limit covers fetching and four model
        // calls.
        QTRY_VERIFY_WITH_TIMEOUT(scout.stats().has_value() && !scout.isRunning(), 60'000);
        // Checked before the statistics, so a failed run reports its own error first.
        QCOMPARE(scout.lastError(), std::nullopt);
        QCOMPARE(scout.stats()->scoredCount, 4);
        QCOMPARE(textOf(screen, "scoutStatus"), QString::fromUtf8("Done — 4 jobs scored"));
        // Pages drawn before the run ended linger hidden until the event loop deletes them.
        const auto costChip = [&screen]() -> QWidget* {
            for (QWidget* chip : screen.findChildren<QWidget*>(QStringLiteral("statChip:Model_cost")))
                if (chip->isVisible()) return chip;
            return nullptr;
        };
        QTRY_VERIFY(costChip());
        // Four scored jobs at $0.0025 a call make $0.0100, which shows that usage is added up over
        // the whole run.
        QCOMPARE(textOf(*costChip(), "statValue"), QString::fromUtf8("≈ $0.0100"));
        QVERIFY(costChip()->toolTip().contains("4 model call(s)"));
        QStringList asked;
        for (const QJsonValue& request : jobs.requests()) asked << request["service"].toString();
        // Four cards could come from one service alone, so the recorded requests must name both.
        QVERIFY2(asked.contains("jsearch") && asked.contains("adzuna"), qPrintable(asked.join(',')));

        // Redrawing is deferred, so the count of visible cards is polled before their order is
        // read.
        QTRY_COMPARE(shownCards(screen).size(), 4);
        QCOMPARE(textOf(screen, "scoutMatchCount"), "4 matches");
        QStringList order;
        for (JobCard* card : shownCards(screen)) {
            // Adzuna marks its search words up in titles; the card shows the words, as plain text.
            QCOMPARE(card->findChild<QLabel*>(QStringLiteral("jobTitle"))->textFormat(), Qt::PlainText);
            // Title, score and verdict are joined per card, so a grade attached to the wrong
            // posting fails as well as a wrong order. The verdict arrives in lower case and is
            // shown in capitals.
            order << textOf(*card, "jobTitle") + ' ' + textOf(*card, "scoreValue") + ' ' +
                         textOf(*card, "scoreVerdict");
        }
        QCOMPARE(order, (QStringList{"Desktop Support Engineer - Remote 91 APPLY", "IT Support Specialist 78 APPLY",
                                     "Remote AV Technician 66 MAYBE", "Applied AI Engineer (Contract) 52 MAYBE"}));

        JobCard* second = shownCards(screen).at(1);
        // The id is copied before the click, because the card is taken off the screen by it. A job
        // without an id gives -1 and fails the next check.
        const qint64 hiddenId = second->job().id.value_or(-1);
        QVERIFY(hiddenId > 0);
        auto* badMatch = second->findChild<QToolButton*>(QStringLiteral("feedback:bad_match"));
        QVERIFY(badMatch);
        QTest::mouseClick(badMatch, Qt::LeftButton);
        QTRY_COMPARE(shownCards(screen).size(), 3);
        QStringList left;
        // Titles are read from the jobs behind the cards, to show that the second one went and the
        // others kept their order.
        for (JobCard* card : shownCards(screen)) left << card->job().title;
        QCOMPARE(left, (QStringList{"Desktop Support Engineer - Remote", "Remote AV Technician",
                                    "Applied AI Engineer (Contract)"}));
        QCOMPARE(textOf(screen, "scoutMatchCount"), "3 matches");

        // The store kept the feedback: a fresh service on the same tables reads the rest back.
        QTRY_COMPARE(scout.scoredJobs().size(), 3);
        // Reads the feedback table directly, bypassing the service: exactly one row, for the
        // hidden job and with the action of the clicked button.
        const QJsonArray feedback = awaitTask(rig.tables.select({"scout_feedback", "*", {}, std::nullopt, {}}));
        QCOMPARE(feedback.size(), 1);
        QCOMPARE(feedback[0]["job_id"].toInteger(), hiddenId);
        QCOMPARE(feedback[0]["action"].toString(), "bad_match");
        const QString user = rig.tables.userId();
        // This instance shares no memory with the one that ran, so what it returns must come from
        // the tables. It uses the same user, since the stored rows belong to that user.
        ScoutService fresh(
            rig.tables, [user]() -> std::optional<QString> { return user; }, scout.candidateSettingPath(),
            std::chrono::milliseconds(0));
        QList<qint64> scores;
        for (const ScoutJob& job : awaitTask(fresh.loadScoredJobs())) {
            QVERIFY(job.id != hiddenId);
            QVERIFY(job.score.has_value());
            scores << job.score->score;
        }
        // The job scored 78 is absent and the rest are still in falling order, so both the hiding
        // and the sorting hold for stored jobs.
        QCOMPARE(scores, (QList<qint64>{91, 66, 52}));
    }
};

QTEST_MAIN(ScoutFlowTest)
#include "scout_flow_test.moc"
