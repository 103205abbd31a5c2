#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "models/resume_entry.h"

// What the resume manager shows for its entries and its summary box.
namespace ResumeText {

enum class Row { Missing, Active, Other };
// A resume whose file is gone shows as missing even when it is the active one.
Row rowOf(const ResumeEntry& entry);

// The file's name with every ".pdf" removed: the label the dialog suggests.
QString suggestedLabel(const QString& fileName);
// The typed label trimmed, or the suggestion when that leaves nothing.
QString chosenLabel(const QString& typed, const QString& suggested);

// "<length> characters", an empty line and the text; or the answer's error when it has no text.
QString summaryText(const QJsonObject& answer);

inline const QString missingLine = QStringLiteral("File not found — remove and re-add this resume");
QString removeQuestion(const QString& label);

}  // namespace ResumeText
