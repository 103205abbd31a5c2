#pragma once

#include <QWidget>

// Stands in for a page that is not built yet and says which page it is.
class PagePlaceholder : public QWidget {
public:
    explicit PagePlaceholder(const QString& pageName, QWidget* parent = nullptr);
};
