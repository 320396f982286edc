#pragma once

#include <QWidget>

class ZRDisclosureButton;

// A header above a body that shows only while the view is expanded. A ZRDisclosureButton given as
// the header is bound to the same state: clicking it expands or collapses the view, and
// setExpanded() turns its chevron. Main thread.
class ZRDisclosureView : public QWidget {
    Q_OBJECT

public:
    // Takes both widgets; spacing lies between the header and the body.
    ZRDisclosureView(QWidget* header, QWidget* body, bool expanded, int spacing = 12, QWidget* parent = nullptr);

    QWidget* header() const { return m_header; }
    QWidget* body() const { return m_body; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QWidget* m_header;
    QWidget* m_body;
    ZRDisclosureButton* m_button = nullptr;
    bool m_expanded = false;
};
