/*
 * Shows the consent held by the permissions object as one check box: toggling the box writes the
 * consent, and a change announced by the permissions is read back into it.
 */
#include "MacPrefsViewDiagnostics.h"

#include "App/MacPreferencesView.h"
#include "Maker/ZRDiagnostics.h"
#include "Maker/ZRViewModifiers.h"

#include <QCheckBox>
#include <QFormLayout>

MacPrefsViewDiagnostics::MacPrefsViewDiagnostics(ZRDiagnosticsPermissions& permissions, QWidget* parent)
    : QWidget(parent), m_permissions(permissions)
{
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_send = new QCheckBox(MacPreferencesView::localizedString(QStringLiteral("Diagnostics.send")));
    m_send->setChecked(m_permissions.granted());
    form->addRow(QStringLiteral("Diagnostics"), ZRViewKit::leftAligned(m_send));
    connect(m_send, &QCheckBox::toggled, this, [this](bool on) { m_permissions.setGranted(on); });
    connect(&m_permissions, &ZRDiagnosticsPermissions::changed, this, [this] {
        // Keeps setChecked() from emitting toggled, which would write the value just read back to
        // the permissions.
        const QSignalBlocker blocker(m_send);
        m_send->setChecked(m_permissions.granted());
    });
}
