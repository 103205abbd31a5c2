#pragma once

#include <QDialog>

#include "models/email_item.h"
#include "screens/results/card_context.h"

class BodyPanel;
class QVBoxLayout;

// The full email over the main window: meta rows, the model's classification, the jobs with
// their scores, the body (rendered HTML or the plain text), the links and the action row. Redrawn
// whenever the state notifies, so a mark set here shows on the card behind it at once.
class EmailDetailDialog : public QDialog {
    Q_OBJECT

public:
    EmailDetailDialog(const EmailItem& email, Role colour, CardContext& context, QWidget* parent = nullptr);

    // Opens the dialog window-modal over `over`'s window and returns at once.
    static EmailDetailDialog* show(const EmailItem& email, Role colour, CardContext& context, QWidget* over);

    BodyPanel& body() { return *m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* buildTitleBar();
    QWidget* buildClassification(QWidget* parent);
    QWidget* buildJob(const JobItem& job, QWidget* parent);
    QWidget* buildLinks(QWidget* parent);
    void renderActions();

    EmailItem m_email;
    Role m_colour;
    CardContext& m_context;
    QWidget* m_panel = nullptr;
    BodyPanel* m_body = nullptr;
    QWidget* m_actions = nullptr;
    QVBoxLayout* m_actionHolder = nullptr;
    QString m_shownFlag;
};
