#pragma once

#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "TKPatchInspectorView.h"
#include "Maker/ZRPicker.h"

#include <QHash>
#include <QUrl>

#include <optional>
#include <vector>

class QLabel;

// The panel of the Image Filter: a menu of the library's filters by category, and the picked
// filter's description with a link to its reference when it has one. The description and link
// are filled only when the user picks a filter (the current one too).
class TKPatchCoreImageFilterInspectorView : public TKPatchInspector<TKPatchCoreImageFilter> {
    Q_OBJECT

public:
    explicit TKPatchCoreImageFilterInspectorView(const std::shared_ptr<TKPatchCoreImageFilter>& patch,
                                                 QWidget* parent = nullptr);

    // The menu over a catalogue: a heading per category with its filters, separators between
    // categories; one running tag over all filters. A filter listed twice maps to its later tag.
    struct Menu {
        std::vector<ZRMenuItemSpec> items;
        QHash<QString, int64_t> indexOfName;
        QHash<int64_t, QString> nameOfIndex;
    };
    static Menu menuFor(const std::vector<TKPatchCoreImageFilter::CatalogueEntry>& catalogue);

    ZRPicker* filterPicker() const { return m_filterPicker; }
    QString patchDescription() const { return m_patchDescription; }
    std::optional<QUrl> patchReferenceDocumentationURL() const { return m_patchReferenceDocumentationURL; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    QLabel* linkLabel() const { return m_linkLabel; }

    // The picked filter's description and link from the library's registry.
    void updateDescription();

protected:
    void refresh(TKPatchCoreImageFilter& patch) override;

private:
    ZRPicker* m_filterPicker;
    QLabel* m_descriptionLabel;
    QLabel* m_linkLabel;
    Menu m_menu;
    QString m_patchDescription;
    std::optional<QUrl> m_patchReferenceDocumentationURL;
};
