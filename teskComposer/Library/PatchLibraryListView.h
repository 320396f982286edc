#pragma once

#include "TKCompositionConstants.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class PatchDescriptionPopover;
class PatchLibraryModel;
class PatchListItemView;
class QListView;
class SearchView;
class TKPatchLibrary;

// The patch library sidebar of the editor window: the search field, the patch types of the
// catalogue that match its text, each dragged onto the canvas as a patch drag item, and the
// legend of the execution modes' colours. Every change of the text refilters the list.
//
// The catalogue must outlive the view (the editor gives TKComposerCore::shared()). Main thread.
class PatchLibraryListView : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 8;

    // cellHeight: the height of a row.
    PatchLibraryListView(const TKPatchLibrary& patchProvider, qreal cellHeight = 28.0,
                         const QString& searchString = QString(), QWidget* parent = nullptr);

    QString searchString() const;
    void setSearchString(const QString& searchString);
    // The names listed for the current search text.
    QStringList foundPatchNames() const;

    // The chip of the legend for an execution mode: the text on the mode's colour.
    static QWidget* legendFor(TKPlugInExecutionMode executionMode, const QString& text, QWidget* parent = nullptr);

    SearchView* searchView() const { return m_searchView; }
    QListView* listView() const { return m_listView; }
    PatchLibraryModel* model() const { return m_model; }
    QWidget* legend() const { return m_legend; }
    // The description popup while it is shown.
    PatchDescriptionPopover* descriptionPopover() const { return m_popover.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refilter();
    void showDescription(const QModelIndex& index);

    const TKPatchLibrary* m_patchProvider;
    SearchView* m_searchView = nullptr;
    QListView* m_listView = nullptr;
    PatchLibraryModel* m_model = nullptr;
    PatchListItemView* m_itemView = nullptr;
    QWidget* m_legend = nullptr;
    QPointer<PatchDescriptionPopover> m_popover;
};
