/*
 * Reports a height that depends on the width it is given: the parent layout asks heightForWidth,
 * which runs arrange over that width.
 */
#pragma once

#include <QLayout>
#include <QList>

// Items left to right, wrapping onto further lines: requirement pills and link chips.
class FlowLayout : public QLayout {
public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    // value() yields null past the end, the signal by which Qt's loops over a layout stop; at()
    // would assert there.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // The rectangle's zero height is no limit, since the height is the result sought.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool place) const;
    QList<QLayoutItem*> m_items;
    int m_hSpace;
    int m_vSpace;
};
