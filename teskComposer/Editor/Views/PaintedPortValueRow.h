#pragma once

#include "Editor/PortValueBinding.h"
#include "Editor/Views/ElidedTextCache.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKSignal.h"

#include <QGraphicsObject>
#include <QGraphicsProxyWidget>
#include <QMenu>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QLineEdit;

// The row of one port as the canvas draws it: the same name, editors, widths and read-only rules
// as PortValueView, painted with QStyle instead of made of widgets, so a canvas of many patches
// holds no widget per port. A click toggles the checkbox or opens the index menu at once; a press
// on the slider sets and drags its value; a press on an index or number field makes a real text
// field for that edit only (a number's starts from the port's value and is written on Return
// alone; Escape or leaving it writes nothing), and the string and colour editors open their popovers. Image ports
// show their name only. Too far out to read, the row draws its fields as flat shapes and no text.
//
// Item coordinates: the row spans (0, 0) to (portValueWidth, rowHeight). The row follows the
// port's change reports on the main thread.
class PaintedPortValueRow : public QGraphicsObject {
    Q_OBJECT

public:
    PaintedPortValueRow(TKPortPtr port, bool showPortNames, double portValueWidth,
                        PortValueBinding::ChangeNote changeNote = {}, QGraphicsItem* parent = nullptr);
    ~PaintedPortValueRow() override;

    const PortValueBinding& binding() const { return m_binding; }
    PortValueEditorKind editorKind() const { return m_binding.editorKind(); }
    bool isFocused() const { return m_isFocused; }
    const QString& temporaryNumberStringValue() const { return m_temporaryNumberStringValue; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Where the name and the editor lie (item coordinates).
    QRectF nameRect() const;
    QRectF editorRect() const;
    // The text the row paints for the value ("" for the kinds without text).
    QString valueText() const;

    // The edit in progress: the text field's proxy, the open menu, the open popover.
    QGraphicsProxyWidget* activeEditor() const { return m_activeEditor; }
    QLineEdit* activeTextField() const;
    QMenu* openMenu() const { return m_menu; }
    PortValuePopover* popover() const { return m_popover; }

    // Reads the port again; repaints only when what the row shows changed.
    void refresh();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    // Too far out for text: the fields as flat shapes in their controls' colours, no text.
    void paintShapes(QPainter& painter, QWidget* widget) const;
    void openMenuAt(const QPoint& screenPosition);
    void openPopover(QWidget* content, bool below);
    void beginTextEdit();
    void endTextEdit(bool commit);
    void setSliderFrom(const QPointF& position);
    void setFocused(bool focused);
    QRect screenRect(const QRectF& itemRect) const;
    void observe();
    // What the row paints, to repaint only on a change.
    struct Painted {
        PortValueEditorKind kind = PortValueEditorKind::none;
        bool readOnly = false;
        bool focused = false;
        bool editing = false;
        QString name;
        QString value;
        bool boolean = false;
        double number = 0;
        std::array<double, 4> color{};
        bool operator==(const Painted&) const = default;
    };
    Painted painted() const;
    void updateIfChanged();

    PortValueBinding m_binding;
    bool m_showPortNames;
    double m_portValueWidth;
    bool m_isFocused = false;
    QString m_temporaryNumberStringValue;
    bool m_draggingSlider = false;

    QPointer<QGraphicsProxyWidget> m_activeEditor;
    QPointer<QMenu> m_menu;
    QPointer<PortValuePopover> m_popover;

    TKSignalConnection m_portObserver;
    TKSignalConnection m_publishedPortObserver;
    ElidedTextCache m_elidedName;
    std::optional<Painted> m_painted;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
