/*
 * Shows a page's name and a short note, centred between two equal stretches, in place of real
 * content.
 */
#include "screens/shell/page_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "components/plain_label.h"

PagePlaceholder::PagePlaceholder(const QString& pageName, QWidget* parent) : QWidget(parent) {
    // The name is appended unchanged, so a page called "Settings" gets the object name
    // "pageSettings".
    setObjectName(QStringLiteral("page") + pageName);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* title = new PlainLabel(pageName, this);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    title->setProperty("headline", true);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* note = new PlainLabel(tr("The %1 page is on its way.").arg(pageName), this);
    note->setProperty("secondary", true);
    column->addWidget(note, 0, Qt::AlignHCenter);
    column->addStretch(1);
}
