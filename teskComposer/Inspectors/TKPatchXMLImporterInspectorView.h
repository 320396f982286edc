/*
 * Declares a panel that holds one check box, built by the constructor and set from the importer by
 * refresh.
 */
#pragma once

#include "Patches/Data/TKPatchXMLImporter.h"
#include "TKPatchInspectorView.h"

class QCheckBox;

// The panel of the XML Importer: its Synchronous Mode toggle.
class TKPatchXMLImporterInspectorView : public TKPatchInspector<TKPatchXMLImporter> {
    Q_OBJECT

public:
    explicit TKPatchXMLImporterInspectorView(const std::shared_ptr<TKPatchXMLImporter>& patch, QWidget* parent = nullptr);

    QCheckBox* synchronousModeToggle() const { return m_synchronousMode; }

protected:
    void refresh(TKPatchXMLImporter& patch) override;

private:
    // Part of the panel's widget tree, so Qt deletes it together with the panel.
    QCheckBox* m_synchronousMode;
};
