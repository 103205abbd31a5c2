#pragma once

#include <QAbstractListModel>
#include <QList>
#include <optional>

#include "models/email_item.h"
#include "present/results_text.h"
#include "theme/theme.h"

class AppState;

// The rows of the results page under its history strip: per shown section a header, for job
// listings the description bar, then one row per visible email, keyed by its uid. `sync` compares
// with what the rows hold and signals only the difference: a flag change touches its one row, a
// notice that changed nothing touches nothing. A search narrows the emails; section headers count
// what it leaves.
class ResultsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { Section, JdBar, Email };
    enum DataRole { KeyRole = Qt::UserRole + 1, KindRole };

    struct Row {
        Kind kind = Kind::Email;
        QString key;
        Role colour = Role::TextSecondary;
        QString title;  // sections
        int count = 0;  // sections: visible emails
        ResultsText::JdCounts jd;
        EmailItem email;
        // Sections and the bar: their numbers; emails: the flags and correction the card shows.
        size_t signature = 0;
    };

    explicit ResultsModel(QObject* parent = nullptr);

    void sync(const AppState& state);
    // Shows only the emails the query's words find (SearchMatch); empty shows all. Takes effect
    // with the next sync.
    void setQuery(const QString& query);
    bool searching() const { return !m_terms.isEmpty(); }
    // Every row anew, for a view that must redraw all (a new theme).
    void redrawAll();
    // What the state's current results and flags make, without touching the model.
    // `terms` as SearchMatch::terms makes them.
    static QList<Row> rowsOf(const AppState& state, const QStringList& terms = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row& rowAt(int row) const { return m_rows.at(row); }
    int rowOf(const QString& key) const;

private:
    bool sameKeys(const QList<Row>& next) const;
    static bool sameRow(const Row& mine, const Row& next);
    bool sameOrder(const QList<Row>& next) const;
    QList<Row> m_rows;
    QStringList m_terms;
};
