#pragma once

#include <QDialog>
#include <optional>

// "Correct Classification": four categories and, when a correction exists, "Undo correction".
// Closes with the chosen code, "__undo__", or nothing.
class CategoryPicker : public QDialog {
    Q_OBJECT

public:
    static inline const QString undo = QStringLiteral("__undo__");

    CategoryPicker(const QString& current, bool corrected, QWidget* parent = nullptr);
    const std::optional<QString>& choice() const { return m_choice; }

private:
    void choose(const QString& value);
    std::optional<QString> m_choice;
};

// What closing the picker with `choice` does to an email classified as `category` while
// `correction` is held: none (nothing), undo, or a correction to record.
struct PickerOutcome {
    enum Kind { Nothing, Undo, Record } kind = Nothing;
    QString code;
};
PickerOutcome pickerOutcome(const std::optional<QString>& choice, const QString& category,
                            const std::optional<QString>& correction);
