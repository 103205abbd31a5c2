#pragma once

#include <QFrame>

#include "theme/theme.h"

class QLabel;

// A tinted box with a wrapped message: amber for warnings, red for errors, green for good news.
class WarningBox : public QFrame {
public:
    WarningBox(const QString& text, Role tone = Role::Amber, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTone();
    Role m_tone;
    QColor m_applied;
    QLabel* m_text;
};
