#pragma once

#include <QAbstractButton>
#include <QSizeF>
#include <QString>

// A rectangular tab button of the settings window's bar: an optional icon over a one-line title,
// a light fill and edge lines while selected. It acts only when the pointer is released inside
// it (edges included) and looks pressed while it is held. Its width is the larger of its nominal
// width and the group's common width plus 10. Main thread.
class MacToolbarRectButton : public QAbstractButton {
public:
    MacToolbarRectButton(const QString& icon, const QString& title, QSizeF size, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The common width of the button group (the widest title).
    void setGroupWidth(double width);
    // The width of this button's title.
    double titleWidth() const;
    double effectiveWidth() const;
    bool isPressed() const { return isDown(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The fill's opacity and the title's font.
    double fillOpacity() const;
    static QFont titleFont(QFont base);

protected:
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isDark() const;

    QString m_icon;
    QString m_title;
    QSizeF m_size;
    double m_groupWidth = 0.0;
    bool m_selected = false;
};
