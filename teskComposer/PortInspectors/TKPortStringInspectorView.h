#pragma once

#include "PortInspectors/GenericInspectorView.h"

// A string port's value as it was when the inspector was made.
class TKPortStringInspectorView : public GenericInspectorView {
    Q_OBJECT

public:
    explicit TKPortStringInspectorView(const QString& string, QWidget* parent = nullptr);

    const QString& string() const { return m_string; }

private:
    QString m_string;
};
