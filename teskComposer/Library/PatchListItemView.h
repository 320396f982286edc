#pragma once

#include <QStyledItemDelegate>

// Paints one row of the patch library: the swatch of the type's execution mode, its name and,
// when the type has a description, the information button that asks for the description. The
// rest of the row is the part a drag starts from; the list handles the button's presses.
class PatchListItemView : public QStyledItemDelegate {
public:
    static constexpr int rowPadding = 2;
    static constexpr int swatchSize = 25;
    static constexpr int swatchLeading = 8;
    static constexpr qreal swatchCornerRadius = 3.0;
    static constexpr int spacing = 8;
    static constexpr int informationButtonWidth = 24;
    static constexpr qreal informationFontSize = 18.0;
    // The information sign alone.
    static QString informationText();

    explicit PatchListItemView(qreal cellHeight, QObject* parent = nullptr);

    // Where the parts of a row lie within the row's rectangle.
    static QRect swatchRect(const QRect& row);
    static QRect informationButtonRect(const QRect& row);
    static QRect nameRect(const QRect& row, bool hasInformationButton);
    static bool hasInformationButton(const QModelIndex& index);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    qreal m_cellHeight;
};
