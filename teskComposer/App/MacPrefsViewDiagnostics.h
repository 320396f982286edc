#pragma once

#include <QWidget>

class QCheckBox;
class ZRDiagnosticsPermissions;

// The Diagnostics tab of the settings: the user's consent to sending diagnostics. Main thread.
class MacPrefsViewDiagnostics : public QWidget {
public:
    explicit MacPrefsViewDiagnostics(ZRDiagnosticsPermissions& permissions, QWidget* parent = nullptr);

    QCheckBox* sendCheckBox() const { return m_send; }

private:
    ZRDiagnosticsPermissions& m_permissions;
    QCheckBox* m_send = nullptr;
};
