/*
 * Hands the string unchanged to the base view and keeps it.
 */
#include "TKPortStringInspectorView.h"

TKPortStringInspectorView::TKPortStringInspectorView(const QString& string, QWidget* parent)
    : GenericInspectorView(QStringLiteral("String"), string, parent)
    , m_string(string)
{
}
