#pragma once

#include <QWidget>

class AppState;
class QCheckBox;
class QLabel;
class QPushButton;
class StatusDot;

// The "Backend Server" section: the process manager's status, its message, where the data lives,
// and Start, Stop and Restart. Redrawn on every change notice of the state.
class ServerSection : public QWidget {
    Q_OBJECT

public:
    explicit ServerSection(AppState& state, QWidget* parent = nullptr);

private:
    void render();

    AppState& m_state;
    StatusDot* m_dot = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_devBox = nullptr;
    QLabel* m_data = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_restart = nullptr;
};
