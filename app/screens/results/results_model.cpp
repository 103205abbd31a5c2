/*
 * Turns the displayed scan results into one flat list of section headers, a JdBar row and emails,
 * and brings the model's rows in line with it. rowsOf() builds the wanted list from scratch;
 * sync() compares it with m_rows by key, then by signature and email, and announces changed rows,
 * single removals and insertions, or a full reset. setQuery() only stores the search terms, so
 * they take effect at the next sync(). Keys identify rows throughout, which is why a uid may
 * appear only once.
 */
#include "screens/results/results_model.h"

#include <QSet>

#include "present/search_match.h"
#include "services/app_state.h"

namespace {

// What a card draws from the state besides its email: its own flag, its jobs' flags, a correction.
size_t stateHash(const AppState& state, const EmailItem& email) {
    // Flags and corrections live outside the email, so a card can need redrawing while its email
    // still compares equal. A missing correction hashes as "-", which keeps it apart from an empty
    // one.
    size_t seed =
        qHashMulti(0, state.flags().value(email.uid), state.corrections().value(email.uid, QStringLiteral("-")));
    for (int i = 0; i < email.classification.jobs.size(); ++i)
        seed = qHashMulti(seed, state.flags().value(AppState::jobFlagKey(email.uid, i)));
    return seed;
}

// A section before its rows are made. The emails pointer leads into the state's results and is
// used only during the rowsOf() call.
struct Group {
    QString key;
    QString title;
    Role colour;
    const QList<EmailItem>* emails;
};

}  // namespace

ResultsModel::ResultsModel(QObject* parent) : QAbstractListModel(parent) {}

QList<ResultsModel::Row> ResultsModel::rowsOf(const AppState& state, const QStringList& terms) {
    QList<Row> rows;
    const std::optional<ScanResults>& results = state.displayedResults();
    if (!results || results->isEmpty()) return rows;
    // This is the order of the rows, and it also decides who keeps a uid found in two groups:
    // interviews before listings, listings before rejections.
    const Group groups[] = {
        {QStringLiteral("#interviews"), QStringLiteral("Interview Requests"), Role::Success, &results->interviews},
        {QStringLiteral("#listings"), QStringLiteral("Job Listings"), Role::Amber, &results->jobListings},
        {QStringLiteral("#rejections"), QStringLiteral("Rejections"), Role::Alert, &results->rejections},
    };
    QSet<QString> seen;
    for (const Group& group : groups) {
        // Pointers, not copies: the rows take the one copy each email needs.
        QList<const EmailItem*> shown;
        for (const EmailItem& email : *group.emails)
            if (ResultsText::visible(email, state.flags()) && (terms.isEmpty() || SearchMatch::matches(email, terms)))
                shown << &email;
        if (shown.isEmpty()) continue;
        Row header{Kind::Section, group.key, group.colour, group.title, static_cast<int>(shown.size())};
        // The header's key stays the same when its count goes from 3 to 2; without the count in
        // the signature, sameRow() would take the header for unchanged.
        header.signature = qHashMulti(0, header.count);
        rows.append(std::move(header));
        if (group.key == QLatin1String("#listings")) {
            QList<EmailItem> listed;
            for (const EmailItem* email : shown) listed << *email;
            const ResultsText::JdCounts jd = ResultsText::jdCounts(listed);
            // The counts cover only the listings that passed the filters above. Both numbers go
            // into the signature, so a step from 3 to 4 enriched redraws the bar.
            if (jd.total > 0) {
                Row bar{Kind::JdBar, QStringLiteral("#jd"), group.colour};
                bar.jd = jd;
                bar.signature = qHashMulti(0, jd.total, jd.enriched);
                rows.append(std::move(bar));
            }
        }
        for (const EmailItem* email : shown) {
            // The same uid twice would make two rows with one key; the first one stands.
            if (seen.contains(email->uid)) continue;
            seen.insert(email->uid);
            Row& row = rows.emplaceBack();
            row.key = email->uid;
            row.colour = group.colour;
            row.email = *email;
            row.signature = stateHash(state, *email);
        }
    }
    return rows;
}

bool ResultsModel::sameKeys(const QList<Row>& next) const {
    if (next.size() != m_rows.size()) return false;
    for (qsizetype i = 0; i < next.size(); ++i)
        if (next[i].key != m_rows[i].key) return false;
    return true;
}

// The signature stands for what the email does not hold: flags and correction on a card, counts on
// a header or bar.
bool ResultsModel::sameRow(const Row& mine, const Row& next) {
    return mine.signature == next.signature && mine.email == next.email;
}

// Compares the rows common to both lists. From A B C to A C D both sides keep A C, so single steps
// will do; from A B C to C A they keep A C and C A, and sync() resets.
bool ResultsModel::sameOrder(const QList<Row>& next) const {
    QSet<QString> oldKeys, newKeys;
    for (const Row& row : m_rows) oldKeys.insert(row.key);
    for (const Row& row : next) newKeys.insert(row.key);
    QStringList kept, kept2;
    for (const Row& row : m_rows)
        if (newKeys.contains(row.key)) kept << row.key;
    for (const Row& row : next)
        if (oldKeys.contains(row.key)) kept2 << row.key;
    // Rows that stay must stay in order, and something must stay for a difference to be worth it.
    return kept == kept2 && !kept.isEmpty();
}

void ResultsModel::setQuery(const QString& query) {
    m_terms = SearchMatch::terms(query);
}

void ResultsModel::sync(const AppState& state) {
    QList<Row> next = rowsOf(state, m_terms);
    // The usual notice (a flag, a status poll) keeps every row where it was.
    if (sameKeys(next)) {
        for (int i = 0; i < next.size(); ++i) {
            if (sameRow(m_rows[i], next[i])) continue;
            // The row is replaced before the signal, because views read data() in response to it.
            m_rows[i] = std::move(next[i]);
            emit dataChanged(index(i), index(i));
        }
        return;
    }
    if (!sameOrder(next)) {
        if (m_rows.isEmpty() && next.isEmpty()) return;
        // A reset makes views drop their selection and current item, so it is left to lists that
        // share no row or have reordered the shared ones.
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }
    QSet<QString> newKeys;
    for (const Row& row : next) newKeys.insert(row.key);
    // Going backwards keeps the indices still to be visited valid after a removal. What remains is
    // in the order of next, as sameOrder() established, so the loop below never has to move a row.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= 0; --i) {
        if (newKeys.contains(m_rows[i].key)) continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }
    // Before step i, rows 0 to i-1 already match next. With A C left and A B C wanted, step 1
    // finds C, inserts B in front of it, and step 2 meets C again. Past the end of m_rows the
    // insertion appends.
    for (int i = 0; i < next.size(); ++i) {
        if (i < m_rows.size() && m_rows[i].key == next[i].key) {
            if (!sameRow(m_rows[i], next[i])) {
                m_rows[i] = next[i];
                emit dataChanged(index(i), index(i));
            }
            continue;
        }
        beginInsertRows({}, i, i);
        m_rows.insert(i, next[i]);
        endInsertRows();
    }
}

// The rows stay as they are; the empty reset makes views ask for everything again, which sync()
// does not do when keys, signatures and emails are equal.
void ResultsModel::redrawAll() {
    beginResetModel();
    endResetModel();
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return row.kind == Kind::Email ? row.email.subject : row.title;
        case KeyRole:
            return row.key;
        case KindRole:
            return static_cast<int>(row.kind);
        default:
            return {};
    }
}

QHash<int, QByteArray> ResultsModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {KeyRole, "key"}, {KindRole, "kind"}};
}

// Takes a uid or a section key such as "#listings". The result is -1 when the row is absent, for
// instance because the search filtered it out, and a found position holds only until the rows next
// change.
int ResultsModel::rowOf(const QString& key) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == key) return i;
    return -1;
}
