#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

class QPainter;

// How indented content is laid out: a guide line of lineWidth at leading from the left edge, then
// spacing, then the content.
struct ZRIndentation {
    int leading = 14;
    int lineWidth = 2;
    QColor lineColor = QColor(255, 255, 255, 26); // white at opacity 0.1
    int spacing = 14;

    // How far the content starts from the left edge.
    int contentInset() const { return leading + lineWidth + spacing; }
    // Draws the guide line beside content whose indentation column starts at left.
    void paintGuideLine(QPainter& painter, int left, int top, int height) const;
};

// A container that insets its content and draws a vertical guide line beside it. Main thread.
class ZRIndentationView : public QWidget {
    Q_OBJECT

public:
    // Takes the content widget.
    explicit ZRIndentationView(QWidget* content, const ZRIndentation& indentation = ZRIndentation(), QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    const ZRIndentation& indentation() const { return m_indentation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
    ZRIndentation m_indentation;
};
