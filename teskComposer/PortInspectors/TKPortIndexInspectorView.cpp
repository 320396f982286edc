/*
 * Formats a 64-bit integer as decimal text once, at construction, and keeps the integer.
 */
#include "TKPortIndexInspectorView.h"

TKPortIndexInspectorView::TKPortIndexInspectorView(int64_t intValue, QWidget* parent)
    : GenericInspectorView(QStringLiteral("Index"), QString::number(intValue), parent)
    , m_intValue(intValue)
{
}
