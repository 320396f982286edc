#pragma once

#include <QFrame>

class QLabel;

// The description of a patch type, in a popup below the information button that asked for it.
// The text is at most 300 wide in a frame 100 high, read from the top; the popup closes when the
// user clicks elsewhere or presses Escape, and is deleted then.
class PatchDescriptionPopover : public QFrame {
    Q_OBJECT

public:
    static constexpr int maximumTextWidth = 300;
    static constexpr int textHeight = 100;

    explicit PatchDescriptionPopover(const QString& description, QWidget* parent = nullptr);

    QString description() const;
    // Shows the popup centred below a rectangle of the anchor (in the anchor's coordinates).
    void showBelow(QWidget* anchor, const QRect& rect);

private:
    QLabel* m_text = nullptr;
};
