#pragma once

#include <QPushButton>

// An outlined button 42 pixels high with a leading symbol: the Google mark or the Apple symbol.
class OAuthButton : public QPushButton {
public:
    enum class Mark { Google, Apple };
    OAuthButton(Mark mark, const QString& label, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    Mark m_mark;
};
