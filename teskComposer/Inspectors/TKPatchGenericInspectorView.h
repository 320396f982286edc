#pragma once

#include "TKPatchGeneric.h"
#include "TKPatchInspectorView.h"

class DictionaryView;
class QLabel;

// The panel of a placeholder patch: the stored class name, and the stored state as a tree. Shows
// what an imported composition lacks; edits nothing.
class TKPatchGenericInspectorView : public TKPatchInspector<TKPatchGeneric> {
    Q_OBJECT

public:
    explicit TKPatchGenericInspectorView(const std::shared_ptr<TKPatchGeneric>& patch, QWidget* parent = nullptr);

    QLabel* originalPatchTypeLabel() const { return m_originalPatchType; }
    DictionaryView* dictionaryView() const { return m_dictionaryView; }

protected:
    void refresh(TKPatchGeneric& patch) override;

private:
    QLabel* m_originalPatchType;
    DictionaryView* m_dictionaryView;
    TKDictionaryPtr m_shownAttributes; // the tree is built again only for another map
};
