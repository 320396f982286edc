#pragma once

#include <QWidget>

// The label of a collapsed side panel: gray plain text turned a quarter anticlockwise, so it
// reads from bottom to top, centred in the height it is given. The bottom inset moves the text's
// centre up (a negative one moves it down).
class RotatedTabLabel : public QWidget {
    Q_OBJECT

public:
    static constexpr double rotationDegrees = -90;

    RotatedTabLabel(const QString& text, int bottomInset, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    int bottomInset() const { return m_bottomInset; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_bottomInset;
};
