#pragma once

#include "Editor/PortValueBinding.h"

#include <QFrame>

#include <functional>
#include <memory>

// A small popup window beside an anchor rectangle, holding one editor. Closing it (a click
// outside, Escape, or close()) reports closed() and deletes it.
class PortValuePopover : public QFrame {
    Q_OBJECT

public:
    // Which side of the anchor the popover sits on.
    enum class Placement { below, above };

    explicit PortValuePopover(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    // Shows the popover beside the anchor (global coordinates), kept on the anchor's screen.
    void showBeside(const QRect& globalAnchor, Placement placement);

    // The editors a port row opens. Each writes through the binding as it changes.
    // A text field on the string: every change of its text writes the port; when editing ends
    // (Return, focus out, a drop) a path in it is granted (PortValueBinding::grantTypedPath).
    static QWidget* makeStringEditor(const PortValueBinding& binding);
    // The sliders "red", "green", "blue" and "alpha" over 0...1, in a 100-point column.
    static QWidget* makeColorEditor(const PortValueBinding& binding);
    // The splitter's inspector, from the factory the application sets (empty until then).
    using SplitterInspectorFactory = std::function<QWidget*(const std::shared_ptr<TKPatch>& splitter)>;
    static void setSplitterInspectorFactory(SplitterInspectorFactory factory);
    static QWidget* makeSplitterEditor(const PortValueBinding& binding);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_content = nullptr;
    bool m_closedReported = false;
};
