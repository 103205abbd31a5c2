#pragma once

#include <QDialog>
#include <QFrame>
#include <QList>
#include <functional>
#include <optional>

#include "models/scan_run.h"

// The dashboard's pieces: each built from values, drawing with the theme.

// An amber warning on the fixed dark amber fill.
QFrame* warningPanel(const QString& text, QWidget* parent);
// The scan error: amber "API Credits Exhausted" for exhausted credit, red "Scan Error" otherwise.
QFrame* errorBanner(const QString& error, QWidget* parent);
// "Auto-scan every Nh  ·  …" after a glowing dot, on a brand-green tint.
QFrame* autoScanBadge(const QString& text, QWidget* parent);
// The table of recent scans, each with its estimated model cost at `prices`; a click on a row calls
// `onRun` with the run's id.
QFrame* historyTable(const QList<ScanRun>& runs, const PriceTable& prices, std::function<void(qint64)> onRun,
                     QWidget* parent);

struct GettingStarted {
    bool apiKeySet = false;
    bool accountsConfigured = false;
    bool resumeReady = false;
    bool scanning = false;
    QString scanProgress;
    std::optional<QString> scanError;
    std::function<void()> openSettings;
    std::function<void()> scan;  // empty when a scan cannot run
};
QFrame* gettingStartedCard(const GettingStarted& values, QWidget* parent);

// "Reset Seen Emails?" with "Cancel" and "Reset"; accepted means yes.
class ResetConfirmation : public QDialog {
    Q_OBJECT

public:
    explicit ResetConfirmation(QWidget* parent);
};
