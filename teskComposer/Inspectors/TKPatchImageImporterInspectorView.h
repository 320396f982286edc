#pragma once

#include "Patches/Data/TKPatchImageImporter.h"
#include "TKPatchInspectorView.h"

#include <optional>

class QCheckBox;
class QLineEdit;

// The panel of the Image Importer: toggles for Color Correction, Synchronous Download and Use
// Cache, and the Max Cache Size field, editable only while Use Cache is on.
class TKPatchImageImporterInspectorView : public TKPatchInspector<TKPatchImageImporter> {
    Q_OBJECT

public:
    explicit TKPatchImageImporterInspectorView(const std::shared_ptr<TKPatchImageImporter>& patch, QWidget* parent = nullptr);

    QCheckBox* colorCorrectionToggle() const { return m_colorCorrection; }
    QCheckBox* synchronousDownloadToggle() const { return m_synchronousDownload; }
    QCheckBox* useCacheToggle() const { return m_useCache; }
    QLineEdit* maxCacheSizeField() const { return m_maxCacheSize; }

    // The cache size a text sets: decimal digits, optionally after a plus sign, within 64 bits
    // unsigned; anything else (empty, a letter, a space, a minus sign before a value other than
    // zero, a value too large) gives 0.
    static uint64_t cacheSizeOfText(const QString& text);

protected:
    void refresh(TKPatchImageImporter& patch) override;

private:
    QCheckBox* m_colorCorrection;
    QCheckBox* m_synchronousDownload;
    QCheckBox* m_useCache;
    QLineEdit* m_maxCacheSize;
};
