/*
 * Maps a resume's state to a row kind and builds the manager's label, summary and question texts.
 */
#include "present/resume_text.h"

namespace ResumeText {

Row rowOf(const ResumeEntry& entry) {
    // Tested before the active flag, so a missing file is reported even for the active resume.
    if (!entry.isReady()) return Row::Missing;
    return entry.active ? Row::Active : Row::Other;
}

QString suggestedLabel(const QString& fileName) {
    QString label = fileName;
    return label.remove(QStringLiteral(".pdf"));
}

QString chosenLabel(const QString& typed, const QString& suggested) {
    const QString label = typed.trimmed();
    return label.isEmpty() ? suggested : label;
}

QString summaryText(const QJsonObject& answer) {
    const QJsonValue text = answer.value("text");
    if (text.isString() && !text.toString().isEmpty()) {
        // The answer's own length is preferred; the text's size stands in when that value is
        // absent or not a whole number.
        const qint64 length = answer.value("length").toInteger(text.toString().size());
        return QStringLiteral("%1 characters\n\n%2").arg(length).arg(text.toString());
    }
    return answer.value("error").toString(QStringLiteral("Resume not available"));
}

QString removeQuestion(const QString& label) {
    return QStringLiteral("Remove \"%1\" from the list?\nThe PDF file is not deleted.").arg(label);
}

}  // namespace ResumeText
