#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/scan_run.h"

// One run to choose: two lines of date (or "Latest" and what it found) and the run's count.
class RunChip : public QAbstractButton {
    Q_OBJECT

public:
    RunChip(const QString& label, const QString& sublabel, const QString& count, bool selected, bool latest,
            QWidget* parent = nullptr);
    const QString& sublabel() const { return m_sublabel; }
    const QString& count() const { return m_count; }
    bool selected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_sublabel;
    QString m_count;
    bool m_selected;
    bool m_latest;
};

// The history header and a scrolling row of run chips: "Latest", then each run, newest first.
class HistoryStrip : public QWidget {
    Q_OBJECT

public:
    using OnSelect = std::function<void(std::optional<qint64>)>;
    HistoryStrip(const QList<ScanRun>& runs, std::optional<qint64> selected, OnSelect onSelect,
                 QWidget* parent = nullptr);
    QList<RunChip*> chips() const;
};
