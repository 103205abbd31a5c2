#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The backend's standard error as lines: split at \n, \r\n and \r, each line read as UTF-8 with
// malformed bytes replaced, the last `keep` lines remembered. Lines are cut at the byte level (line
// breaks never occur inside a UTF-8 sequence), so a character split across reads survives.
class ServerOutput {
public:
    explicit ServerOutput(qsizetype keep = 20) : m_keep(keep) {}

    // Forgets everything, ready for a new process.
    void clear();
    // The lines completed by these bytes, in order; each is also remembered.
    QStringList feed(const QByteArray& bytes);
    // The unterminated last line, if any (at process exit).
    QStringList finish();

    const QStringList& recent() const { return m_recent; }

private:
    QStringList takeLines(bool atEnd);
    void remember(const QString& line);

    qsizetype m_keep;
    QByteArray m_pending;
    QStringList m_recent;
};
