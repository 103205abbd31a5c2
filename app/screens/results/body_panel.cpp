/*
 * Shows an email body as rendered HTML or as plain text, one at a time. With HTML the constructor
 * adds two chips, a paper box and a web view, and starts on the rendered side; without it those
 * pointers stay null and the text is shown. Both chips go through setShowRendered, which sets
 * visibility and chip styling together. Within the paper box, signals from the view replace the
 * spinner with the page and reveal the notice about blocked images.
 */
#include "screens/results/body_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "components/action_chip.h"
#include "components/spinner.h"
#include "present/results_text.h"
#include "screens/results/mail_web_view.h"
#include "screens/results/text_bits.h"

namespace {

// The white rounded box the rendered email sits in, whatever the theme.
class PaperBox : public QWidget {
public:
    // The height is fixed, so the panel's layout doesn't jump when the spinner gives way to the
    // page.
    explicit PaperBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("renderedBox"));
        setFixedHeight(420);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(themeOf(this).color(Role::Border), 1));
        painter.setBrush(Qt::white);
        // A one-pixel pen is centred on its path; moving the path in by half a pixel keeps the
        // whole border inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

void styleToggle(ActionChip* chip, bool active) {
    chip->setActive(active);
    chip->setColourRole(active ? Role::BrandGreen : Role::TextSecondary);
}

}  // namespace

// The source box is built last but is needed in both cases, and setShowRendered uses it unchecked,
// so that call has to stay at the end.
BodyPanel::BodyPanel(const QString& body, const QString& bodyHtml, UrlOpener& urls, QWidget* parent)
    : QWidget(parent), m_showRendered(!bodyHtml.isEmpty()) {
    setObjectName(QStringLiteral("bodyPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (!bodyHtml.isEmpty()) {
        auto* chips = new QHBoxLayout;
        chips->addStretch(1);
        m_rendered = new ActionChip(QStringLiteral("Rendered"), Role::BrandGreen, true, 1.0, this);
        m_rendered->setObjectName(QStringLiteral("renderedChip"));
        m_sourceChip = new ActionChip(QStringLiteral("Source"), Role::TextSecondary, false, 1.0, this);
        m_sourceChip->setObjectName(QStringLiteral("sourceChip"));
        connect(m_rendered, &QAbstractButton::clicked, this, [this] { setShowRendered(true); });
        connect(m_sourceChip, &QAbstractButton::clicked, this, [this] { setShowRendered(false); });
        chips->addWidget(m_rendered);
        chips->addWidget(m_sourceChip);
        column->addLayout(chips);

        m_renderedBox = new PaperBox(this);
        auto* inside = new QVBoxLayout(m_renderedBox);
        // One pixel on each side keeps the web view from covering the border that the box paints.
        inside->setContentsMargins(1, 1, 1, 1);
        auto* notice = new QWidget(m_renderedBox);
        notice->setObjectName(QStringLiteral("remoteNotice"));
        auto* noticeRow = new QHBoxLayout(notice);
        noticeRow->setContentsMargins(10, 6, 10, 4);
        QLabel* noticeText =
            colouredLabel(QStringLiteral("Remote images blocked"), QColor(0x55, 0x55, 0x55), 12, notice);
        noticeRow->addWidget(noticeText);
        noticeRow->addStretch(1);
        auto* loadImages = new ActionChip(QStringLiteral("Load images"), Role::BrandGreen, false, 0.6, notice);
        loadImages->setObjectName(QStringLiteral("loadImages"));
        noticeRow->addWidget(loadImages);
        notice->hide();
        inside->addWidget(notice);
        auto* spinner = new Spinner(28, m_renderedBox);
        inside->addWidget(spinner, 1, Qt::AlignCenter);
        // The engine starts here, with the first email that has HTML.
        m_view = new MailWebView(bodyHtml, urls, m_renderedBox);
        // The view stays hidden until it reports loaded, so the spinner has the space to itself in
        // the meantime.
        m_view->hide();
        inside->addWidget(m_view, 1);
        connect(m_view, &MailWebView::loaded, spinner, [this, spinner] {
            spinner->hide();
            m_view->show();
        });
        connect(m_view, &MailWebView::remoteContentBlocked, notice, [notice, this] {
            // A report of blocked content can still arrive after the user has allowed images; the
            // check keeps the notice from coming back.
            if (!m_view->imagesAllowed()) notice->show();
        });
        connect(loadImages, &QAbstractButton::clicked, notice, [notice, this] {
            notice->hide();
            m_view->loadImages();
        });
        column->addWidget(m_renderedBox);
    }
    m_source = buildSource(body);
    column->addWidget(m_source);
    setShowRendered(m_showRendered);
}

// Builds the plain-text side, which exists even for an empty body and then holds a placeholder.
// The text can be selected with the mouse but not edited.
QWidget* BodyPanel::buildSource(const QString& body) {
    const Theme theme = themeOf(this);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("sourceBox"));
    // The selector names this box because QLabel is itself a QFrame; a plain QFrame rule would
    // also put a border and background on the labels inside.
    box->setStyleSheet(QStringLiteral("QFrame#sourceBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(cssColor(theme.color(Role::Background)), cssColor(theme.color(Role::Border))));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    QLabel* text = colouredLabel(body.isEmpty() ? QStringLiteral("(no body text extracted)") : body,
                                 theme.color(Role::TextSecondary), 12, box);
    text->setObjectName(QStringLiteral("bodyText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // setStyleSheet replaces the earlier rules, so the font is appended to what colouredLabel has
    // set instead of being set alone.
    text->setStyleSheet(text->styleSheet() + QStringLiteral("font-family: monospace;"));
    column->addWidget(text);
    // Tests the original body, not the label's text, so the placeholder for an empty body plays no
    // part in it.
    if (ResultsText::bodyTruncated(body)) {
        QLabel* note = colouredLabel(QStringLiteral("⚠  Body shown is truncated at ~4 000 characters."),
                                     theme.color(Role::Amber), 12, box);
        note->setObjectName(QStringLiteral("truncationNote"));
        column->addWidget(note);
    }
    return box;
}

// Asking for the rendered side without a web view falls back to the source, so one side is always
// chosen. The stored flag holds the side actually shown, and the chips are styled from it rather
// than from the request.
void BodyPanel::setShowRendered(bool rendered) {
    m_showRendered = rendered && m_view;
    if (m_renderedBox) m_renderedBox->setVisible(m_showRendered);
    m_source->setVisible(!m_showRendered);
    // The two chips are created together, so testing one covers both.
    if (m_rendered) {
        styleToggle(m_rendered, m_showRendered);
        styleToggle(m_sourceChip, !m_showRendered);
    }
}
