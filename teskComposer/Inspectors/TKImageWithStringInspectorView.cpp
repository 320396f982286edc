/*
 * Edits the font size mode with a picker and the font name with a menu of families and styles. The
 * catalog is reduced once to the families that list styles, and the menu is built from that copy
 * in the constructor. Choices go to the patch through write(); refresh() updates only the picker,
 * since the menu shows no current font.
 */
#include "TKImageWithStringInspectorView.h"

#include "Maker/ZRPicker.h"
#include "Patches/Image/TKTextImageLayout.h"

#include <QFormLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using TKFontSizeMode = TKImageWithStringFontSizeMode;

TKImageWithStringInspectorView::TKImageWithStringInspectorView(const std::shared_ptr<TKPatchImageWithString>& patch,
                                                               QWidget* parent)
    : TKImageWithStringInspectorView(patch, TKFontCatalog::families(), parent)
{
}

TKImageWithStringInspectorView::TKImageWithStringInspectorView(const std::shared_ptr<TKPatchImageWithString>& patch,
                                                               const std::vector<TKFontCatalog::Family>& catalog,
                                                               QWidget* parent)
    : TKPatchInspector(patch, parent), m_fontFamilies(fontFamiliesAndStyles(catalog)),
      m_fontDimensionsPicker(new ZRPicker()), m_selectFontButton(new QToolButton()), m_fontMenu(new QMenu(this))
{
    std::vector<ZRMenuItemSpec> items;
    const QStringList options = fontDimenionsModeOptions();
    // Tags are positions in allFontSizeModes, while the binding and refresh() use 0 for dynamic
    // and 1 for fixed. The order of that list must therefore stay dynamic, then fixed.
    for (qsizetype i = 0; i < options.size(); ++i)
        items.push_back(ZRMenuItemSpec::regular(options[i], int64_t(i)));
    m_fontDimensionsPicker->setItems(std::move(items));

    m_selectFontButton->setText(tr("Select Font"));
    m_selectFontButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership; the menu belongs to the panel, which was given as its
    // parent.
    m_selectFontButton->setMenu(m_fontMenu);
    // Reads m_fontFamilies, which the initializer list has already filled.
    buildFontMenu();

    auto* form = new QFormLayout();
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(tr("Font Dimensions"), m_fontDimensionsPicker);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(form);
    layout->addWidget(m_selectFontButton);

    connect(m_fontDimensionsPicker, &ZRPicker::valuePicked, this,
            [this](qint64 value) { setFontDimenionsModeBinding(value); });
    refreshControls();
}

std::vector<TKImageWithStringInspectorView::FontFamily>
TKImageWithStringInspectorView::fontFamiliesAndStyles(const std::vector<TKFontCatalog::Family>& catalog)
{
    std::vector<FontFamily> families;
    // A family whose styles are unset is skipped; one with a set but empty list is kept and gets
    // an empty submenu.
    for (const TKFontCatalog::Family& family : catalog)
        if (family.styles)
            families.push_back({family.family, *family.styles});
    return families;
}

QStringList TKImageWithStringInspectorView::fontDimenionsModeOptions()
{
    QStringList options;
    for (TKFontSizeMode mode : TKPatchImageWithString::allFontSizeModes)
        options << TKPatchImageWithString::stringRepresentation(mode);
    return options;
}

void TKImageWithStringInspectorView::buildFontMenu()
{
    for (const FontFamily& family : m_fontFamilies) {
        QMenu* submenu = m_fontMenu->addMenu(family.family);
        for (const QString& style : family.styles) {
            QAction* action = submenu->addAction(style);
            // Each face shown in itself.
            action->setFont(TKTextImageLayout::font(style, 12));
            // The style is copied into the handler because the loop's reference does not outlive
            // the constructor, while the handler runs at a later click. The inner lambda can refer
            // to that copy as long as write() runs it at once.
            connect(action, &QAction::triggered, this, [this, style] {
                write([&style](TKPatchImageWithString& patch) { patch.setFontName(style); });
            });
        }
    }
}

int64_t TKImageWithStringInspectorView::fontDimenionsModeBinding() const
{
    const std::shared_ptr<TKPatchImageWithString> patch = this->patch();
    // Without a patch the answer is 0, the same as for dynamic.
    return patch && patch->fontDimenionsMode() == TKFontSizeMode::fixed ? 1 : 0;
}

void TKImageWithStringInspectorView::setFontDimenionsModeBinding(int64_t value)
{
    const TKFontSizeMode mode = value == 1 ? TKFontSizeMode::fixed : TKFontSizeMode::dynamic;
    write([mode](TKPatchImageWithString& patch) { patch.setFontDimenionsMode(mode); });
}

void TKImageWithStringInspectorView::refresh(TKPatchImageWithString& patch)
{
    m_fontDimensionsPicker->setValue(patch.fontDimenionsMode() == TKFontSizeMode::fixed ? 1 : 0);
}
