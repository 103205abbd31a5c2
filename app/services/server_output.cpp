/*
 * Cuts the byte stream into lines whatever the size of the reads: bytes gather in a pending
 * buffer, one scan takes out the finished lines, and the rest waits for more bytes or the end.
 */
#include "services/server_output.h"

void ServerOutput::clear() {
    m_pending.clear();
    m_recent.clear();
}

QStringList ServerOutput::feed(const QByteArray& bytes) {
    m_pending += bytes;
    return takeLines(false);
}

QStringList ServerOutput::finish() {
    return takeLines(true);
}

QStringList ServerOutput::takeLines(bool atEnd) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending[i];
        if (c != '\n' && c != '\r') continue;
        // A \r at the end of a read may be the first half of \r\n: wait for the next read.
        if (c == '\r' && i + 1 == m_pending.size() && !atEnd) break;
        lines.append(QString::fromUtf8(m_pending.mid(start, i - start)));
        if (c == '\r' && i + 1 < m_pending.size() && m_pending[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Only the uncut tail stays: "ab\r" alone yields nothing, then "\ncd" yields "ab" and leaves
    // "cd" pending.
    m_pending.remove(0, start);
    if (atEnd && !m_pending.isEmpty()) {
        lines.append(QString::fromUtf8(m_pending));
        m_pending.clear();
    }
    for (const QString& line : lines) remember(line);
    return lines;
}

void ServerOutput::remember(const QString& line) {
    m_recent.append(line);
    while (m_recent.size() > m_keep) m_recent.removeFirst();
}
