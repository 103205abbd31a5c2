#pragma once

#include <QFrame>

#include "theme/theme.h"

class QLabel;

// A card with one figure in a status colour and its label under it.
class StatCard : public QFrame {
    Q_OBJECT

public:
    StatCard(const QString& label, const QString& value, Role colour, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintValue();
    QString m_label;
    Role m_colour;
    QLabel* m_value;
};
