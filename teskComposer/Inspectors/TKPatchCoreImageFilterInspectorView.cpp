/*
 * Shows a menu of image filters grouped by category, with the description and reference link of
 * the chosen filter beneath it. menuFor() builds the items together with two maps between filter
 * name and tag. refresh() stores that menu and selects the entry of the patch's filter; a pick
 * looks its tag up in the stored menu, writes the name to the patch and then updates the
 * description. Items and maps must come from the same menuFor() call, or a tag could stand for
 * another filter.
 */
#include "TKPatchCoreImageFilterInspectorView.h"

#include "TKCamelCaseWords.h"

#include "ImageFilters/FilterRegistry.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// "CICategoryColorAdjustment" reads "Color Adjustment".
QString coreFilterCategoryTitle(const QString& category)
{
    QString name = category;
    // The prefix is 10 characters long, which is the number removed. A category without it keeps
    // its whole name.
    if (name.startsWith(QLatin1String("CICategory")))
        name.remove(0, 10);
    return TKCamelCaseToWords(name).trimmed();
}

} // namespace

TKPatchCoreImageFilterInspectorView::Menu
TKPatchCoreImageFilterInspectorView::menuFor(const std::vector<TKPatchCoreImageFilter::CatalogueEntry>& catalogue)
{
    const std::shared_ptr<const imf::FilterRegistry> registry = imf::FilterRegistry::shared();
    Menu menu;
    // Counts filters only. Titles and separators take no tag, so two categories of 3 and 2 filters
    // use the tags 0 to 4.
    int64_t index = 0;
    bool first = true;
    for (const TKPatchCoreImageFilter::CatalogueEntry& entry : catalogue) {
        if (!first)
            menu.items.push_back(ZRMenuItemSpec::separator());
        menu.items.push_back(ZRMenuItemSpec::sectionTitle(coreFilterCategoryTitle(entry.categoryName)));
        for (const QString& name : entry.filterIdentifiers) {
            const std::shared_ptr<const imf::FilterDescriptor> descriptor = registry->descriptor(name);
            // A filter that the registry doesn't know, or that has no display name, is listed
            // under its identifier.
            const QString title = descriptor && !descriptor->displayName.isEmpty() ? descriptor->displayName : name;
            // For a repeated name insert() replaces the earlier tag here, while nameOfIndex keeps
            // both: a filter listed at 0 and 5 is selected as 5, but picking either entry finds
            // its name.
            menu.indexOfName.insert(name, index);
            menu.nameOfIndex.insert(index, name);
            menu.items.push_back(ZRMenuItemSpec::regular(title, index, QIcon(), {}, name));
            ++index;
        }
        first = false;
    }
    return menu;
}

TKPatchCoreImageFilterInspectorView::TKPatchCoreImageFilterInspectorView(
    const std::shared_ptr<TKPatchCoreImageFilter>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_filterPicker(new ZRPicker()), m_descriptionLabel(new QLabel()),
      m_linkLabel(new QLabel(tr("Read more about this filter...")))
{
    m_filterPicker->setContentHuggingPriority(750);
    m_descriptionLabel->setFixedSize(400, 200);
    m_descriptionLabel->setAlignment(Qt::AlignCenter);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    m_linkLabel->setOpenExternalLinks(true);
    m_linkLabel->setTextFormat(Qt::RichText);
    m_linkLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_filterPicker);
    layout->addWidget(m_descriptionLabel);
    layout->addWidget(m_linkLabel);

    connect(m_filterPicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        const auto found = m_menu.nameOfIndex.constFind(tag);
        // A tag that isn't in the map is written to the patch as nullopt, not ignored.
        const std::optional<QString> name =
            found == m_menu.nameOfIndex.constEnd() ? std::nullopt : std::optional<QString>(*found);
        write([name](TKPatchCoreImageFilter& filter) { filter.setCoreImageFilterIdentifier(name); });
        // Must follow the write, because it reads the identifier back from the patch and not from
        // the picker.
        updateDescription();
    });
    refreshControls();
}

void TKPatchCoreImageFilterInspectorView::updateDescription()
{
    const std::shared_ptr<TKPatchCoreImageFilter> filter = patch();
    const QString name = filter ? filter->coreImageFilterIdentifier().value_or(QString()) : QString();
    const std::shared_ptr<const imf::FilterDescriptor> descriptor = imf::FilterRegistry::shared()->descriptor(name);
    m_patchDescription = descriptor ? descriptor->description : QString();
    // Cleared first, so that a filter without a reference doesn't keep the link of the one before
    // it.
    m_patchReferenceDocumentationURL.reset();
    if (descriptor && !descriptor->referenceURL.isEmpty())
        m_patchReferenceDocumentationURL = QUrl(descriptor->referenceURL);
    m_descriptionLabel->setText(m_patchDescription);
    if (m_patchReferenceDocumentationURL) {
        // The label shows rich text, so the address and the translated words are both escaped; a
        // quote or an ampersand in them would otherwise be read as markup.
        m_linkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(m_patchReferenceDocumentationURL->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                      tr("Read more about this filter...").toHtmlEscaped()));
        m_linkLabel->show();
    } else
        m_linkLabel->hide();
}

void TKPatchCoreImageFilterInspectorView::refresh(TKPatchCoreImageFilter& patch)
{
    // Stored before the picker gets its items, so the slot for a pick looks tags up in the maps
    // that belong to the items on show.
    m_menu = menuFor(TKPatchCoreImageFilter::coreImageFilterList());
    m_filterPicker->setItems(m_menu.items);
    // No filter chosen (or one the library lacks) shows no entry, so that any entry can be picked.
    const auto found = m_menu.indexOfName.constFind(patch.coreImageFilterIdentifier().value_or(QString()));
    m_filterPicker->setValue(found == m_menu.indexOfName.constEnd() ? std::nullopt : std::optional<int64_t>(*found));
}
