/*
 * Supplies the generic panel with its two texts, both untranslated, and keeps the raw value beside
 * them.
 */
#include "TKPortBooleanInspectorView.h"

TKPortBooleanInspectorView::TKPortBooleanInspectorView(bool boolValue, QWidget* parent)
    : GenericInspectorView(QStringLiteral("Bool"), boolValue ? QStringLiteral("true") : QStringLiteral("false"), parent)
    , m_boolValue(boolValue)
{
}
