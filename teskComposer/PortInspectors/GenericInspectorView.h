#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

// The inspector panel of a value shown as text: the value's type name over the value, in bold.
// The panel is as large as its content. The inspectors of strings, booleans, indices, numbers and
// structures are this panel with their own two texts.
class GenericInspectorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 5;
    static constexpr qreal textFontSize = 11.0;

    GenericInspectorView(const QString& type, const QString& text, QWidget* parent = nullptr);

    QString type() const;
    QString text() const;

    // The frame every inspector panel shares: a centred vertical stack padded 5 on all edges. With
    // fitContent the panel takes the size of its content.
    static QVBoxLayout* makePanelLayout(QWidget* panel, bool fitContent);

private:
    QLabel* m_type = nullptr;
    QLabel* m_text = nullptr;
};
