/*
 * Declares a patch whose outputs depend on earlier events as well as the current one. execute
 * passes the frame's event to applyEvent, which updates the remembered buttons and scroll sums,
 * and then refreshes the remembered position when told to. The state belongs to the instance and
 * has no lock here, so executions of one instance must not overlap.
 */
#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortNumber;
// A forward declaration is enough, since the header uses the event only by reference.
struct TKEvent;

// The pointer as the playing view sees it: the position in composition units (the render target's
// width spans 2), three buttons, and three scroll amounts summed over time. Reads the event the
// renderer puts in the frame arguments; never asks the system.
class TKPatchMouse : public TKPatch {
    TK_PATCH_CLASS(TKPatchMouse)
public:
    static inline const QString ResetScrollInputPortKey = QStringLiteral("Reset Scroll");
    // Multiplies each scroll delta before it is added to the sums.
    static inline const QString ScrollFactorInputPortKey = QStringLiteral("Scroll Factor");
    static inline const QString XPositionOutputPortKey = QStringLiteral("X Position");
    static inline const QString YPositionOutputPortKey = QStringLiteral("Y Position");
    static inline const QString LeftButtonOutputPortKey = QStringLiteral("Left Button");
    static inline const QString RightButtonOutputPortKey = QStringLiteral("Right Button");
    static inline const QString OtherButtonOutputPortKey = QStringLiteral("Other Button");
    static inline const QString ScrollXOutputPortKey = QStringLiteral("X Scroll");
    static inline const QString ScrollYOutputPortKey = QStringLiteral("Y Scroll");
    static inline const QString ScrollZOutputPortKey = QStringLiteral("Z Scroll");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.mouse"); }
    static QString localizedName() { return QStringLiteral("Mouse"); }
    static QString localizedDescription();
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Does nothing, because the execution mode is fixed; a caller that sets another one still
    // reads back the provider mode.
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Returns true each time, even when no output value differs.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // Applies the event's button and scroll effects; true when it moves the position.
    bool applyEvent(const TKEvent& event);

    // The last converted position, in composition units. It starts at the centre and is kept while
    // events don't move the pointer.
    double m_mouseX = 0;
    double m_mouseY = 0;
    // True from a button's press event until its release event. A scroll reset doesn't touch
    // these.
    bool m_mouseLeftButtonPressed = false;
    bool m_mouseRightButtonPressed = false;
    bool m_mouseOtherButtonPressed = false;
    // Running sums without limits, already multiplied by the factor in force at each event; only
    // the reset input brings them back to 0.
    double m_scrollX = 0;
    double m_scrollY = 0;
    double m_scrollZ = 0;

    // Bound when the ports are added. While the reset input is unbound, the sums are never
    // cleared.
    TKPortRef<TKPortBoolean> m_resetScrollInputPort;
    TKPortRef<TKPortNumber> m_scrollFactorInputPort;
    TKPortRef<TKPortNumber> m_XPositionOutputPort;
    TKPortRef<TKPortNumber> m_YPositionOutputPort;
    TKPortRef<TKPortBoolean> m_leftButtonOutputPort;
    TKPortRef<TKPortBoolean> m_rightButtonOutputPort;
    TKPortRef<TKPortBoolean> m_otherButtonOutputPort;
    TKPortRef<TKPortNumber> m_ScrollXOutputPort;
    TKPortRef<TKPortNumber> m_ScrollYOutputPort;
    TKPortRef<TKPortNumber> m_ScrollZOutputPort;
};
