/*
 * Formats a double once, at construction, and keeps the full value beside its text.
 */
#include "TKPortNumberInspectorView.h"

#include "TKNumberText.h"

TKPortNumberInspectorView::TKPortNumberInspectorView(double numberValue, QWidget* parent)
    : GenericInspectorView(QStringLiteral("Number"), TKShortestNumberText(numberValue), parent)
    , m_numberValue(numberValue)
{
}
