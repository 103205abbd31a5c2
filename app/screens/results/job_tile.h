#pragma once

#include <QFrame>

#include "models/email_item.h"
#include "screens/results/card_context.h"

// One job of a listing email on the card: title, place, pay, match, "Apply →" and its own
// Applied / Pass marks (job flags under the email's uid and the job's index).
class JobTile : public QFrame {
    Q_OBJECT

public:
    // `emailLinks`: the links of the job's email, the only addresses its "Apply →" may open.
    JobTile(const QString& uid, int index, const JobItem& job, const QStringList& emailLinks, CardContext& context,
            QWidget* parent = nullptr);

    // Re-reads the job's flag and updates the marks when it changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addMarks(class QVBoxLayout* column);
    void showMarks();
    QString m_uid;
    int m_index;
    JobItem m_job;
    CardContext& m_context;
    std::optional<QString> m_flag;
    class ActionChip* m_applied = nullptr;
    class ActionChip* m_pass = nullptr;
};
