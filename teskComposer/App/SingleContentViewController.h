#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A plain container for one content view: the content is pinned to the top, left and right
// edges and, unless told otherwise, takes the container's height. With a background colour the
// container paints it behind the content. Main thread.
class SingleContentViewController : public QWidget {
    Q_OBJECT

public:
    explicit SingleContentViewController(std::optional<QColor> backgroundColor = std::nullopt, QWidget* parent = nullptr);

    const std::optional<QColor>& backgroundColor() const { return m_backgroundColor; }

    // Adds the view as the content. With useContainerHeight false the content keeps its own
    // height, pinned at the top.
    void addContent(QWidget* view, bool useContainerHeight = true);

private:
    std::optional<QColor> m_backgroundColor;
};
