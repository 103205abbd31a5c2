#pragma once

#include <QFrame>
#include <QPointer>
#include <optional>

#include "models/email_item.h"
#include "present/results_text.h"
#include "screens/results/card_context.h"

class ActionChip;
class CardStripe;
class JobTile;
class PillBadge;
class QHBoxLayout;
class QLayout;
class QVBoxLayout;

// One classified email on the results page: collapsed, subject, sender, badges and summary; a
// click anywhere outside its controls expands it to the details, the jobs (or links) and the
// action row. `expanded` and `seen` belong to the card's uid; the page keeps them while it lives.
class EmailCard : public QFrame {
    Q_OBJECT

public:
    EmailCard(const EmailItem& email, Role section, CardContext& context, bool expanded = false, bool seen = false,
              QWidget* parent = nullptr);

    const EmailItem& email() const { return m_email; }
    bool expanded() const { return m_expanded; }
    bool seen() const { return m_seen; }
    // Re-reads the state (flags, corrections) and, when given, the email's new content. Only new
    // content builds the card anew; a changed flag or correction updates its marks in place.
    void refresh(const std::optional<EmailItem>& email = std::nullopt);
    void toggle();
    ResultsText::CardStatus status() const;

Q_SIGNALS:
    void toggled(const QString& uid, bool expanded, bool seen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The parts of the card that follow the state rather than the email; null while not shown.
    struct Marks {
        CardStripe* stripe = nullptr;
        QHBoxLayout* header = nullptr;
        QLayout* titles = nullptr;
        QWidget* chevron = nullptr;
        QWidget* seenDot = nullptr;
        PillBadge* corrected = nullptr;
        PillBadge* status = nullptr;
        QList<JobTile*> tiles;
        ActionChip* responded = nullptr;
        ActionChip* scheduled = nullptr;
        ActionChip* correct = nullptr;
    };

    void rebuild();
    // Brings the marks in line with the state, touching only those that differ.
    void showMarks();
    void showHeaderMarks();
    void showActionMarks();
    QWidget* buildHeader(QWidget* parent);
    void addDetails(QVBoxLayout* column, QWidget* parent);
    void addRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& glyph, const QString& label,
                const QString& value, Role colour);
    QWidget* buildActionBar(QWidget* parent);
    void openPicker();
    void setEmailFlag(bool active, const QString& flag);

    EmailItem m_email;
    Role m_section;
    CardContext& m_context;
    bool m_expanded;
    bool m_seen;
    bool m_rebuilding = false;
    std::optional<Role> m_statusColour;
    QColor m_builtSurface;
    QPointer<QWidget> m_body;
    QVBoxLayout* m_frame = nullptr;
    Marks m_marks;
};
