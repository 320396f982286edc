#pragma once

#include "Patches/Image/TKFontCatalog.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "TKPatchInspectorView.h"

#include <QStringList>

#include <vector>

class QMenu;
class QToolButton;
class ZRPicker;

// The panel of the Image With String patch: the units of its sizes ("Font Dimensions") and a menu
// of the installed fonts by family ("Select Font") that sets the Font Name input.
class TKImageWithStringInspectorView : public TKPatchInspector<TKPatchImageWithString> {
    Q_OBJECT

public:
    struct FontFamily {
        QString family;
        QStringList styles;
    };

    // Families and their faces' PostScript names from the catalog, read once.
    explicit TKImageWithStringInspectorView(const std::shared_ptr<TKPatchImageWithString>& patch,
                                            QWidget* parent = nullptr);
    TKImageWithStringInspectorView(const std::shared_ptr<TKPatchImageWithString>& patch,
                                   const std::vector<TKFontCatalog::Family>& catalog, QWidget* parent = nullptr);

    // The menu's families: those of the catalog that list members (an empty list stays).
    static std::vector<FontFamily> fontFamiliesAndStyles(const std::vector<TKFontCatalog::Family>& catalog);
    // "Dynamic", "Fixed".
    static QStringList fontDimenionsModeOptions();

    const std::vector<FontFamily>& fontFamilies() const { return m_fontFamilies; }
    // Items tagged 0 (dynamic) and 1 (fixed).
    ZRPicker* fontDimensionsPicker() const { return m_fontDimensionsPicker; }
    QToolButton* selectFontButton() const { return m_selectFontButton; }
    QMenu* fontMenu() const { return m_fontMenu; }

    // The picker's selection: 1 fixed, 0 dynamic; writing 1 sets fixed, any other value dynamic.
    int64_t fontDimenionsModeBinding() const;
    void setFontDimenionsModeBinding(int64_t value);

protected:
    void refresh(TKPatchImageWithString& patch) override;

private:
    void buildFontMenu();

    std::vector<FontFamily> m_fontFamilies;
    ZRPicker* m_fontDimensionsPicker;
    QToolButton* m_selectFontButton;
    QMenu* m_fontMenu;
};
