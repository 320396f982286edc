#pragma once

#include "DeferredRefresh.h"

#include <QWidget>

#include <memory>
#include <vector>

class DebugLegendView;
class EditorController;
class QHBoxLayout;
class QLabel;
class QToolButton;
class TKPatch;

// The bar above the canvas: while a macro is entered, a back button and the names of the entered
// macros (root first, chevrons between them); in debug mode, the legend at its right end. With
// the root shown and debug mode off it is hidden and takes no height.
class NavigationView : public QWidget {
    Q_OBJECT

public:
    static constexpr double chevronOpacity = 0.3;

    explicit NavigationView(std::shared_ptr<EditorController> controller, QWidget* parent = nullptr);

    // Reads the controller again (it does so by itself on the turn after each change).
    void refresh();

    QToolButton* backButton() const { return m_backButton; }
    // The names of the entries, root first; empty while no macro is entered.
    QStringList entryTexts() const;
    // The chevrons shown before the entries after the root's.
    int chevronCount() const;
    // Shown in debug mode only.
    DebugLegendView* legend() const { return m_legend; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Entry {
        std::weak_ptr<TKPatch> patch;
        QString title;
        friend bool operator==(const Entry& a, const Entry& b)
        {
            return a.title == b.title && !a.patch.owner_before(b.patch) && !b.patch.owner_before(a.patch);
        }
    };

    void rebuildEntries();

    std::shared_ptr<EditorController> m_controller;
    DeferredRefresh m_refresh;
    QWidget* m_navigation = nullptr;
    QHBoxLayout* m_entriesLayout = nullptr;
    QToolButton* m_backButton = nullptr;
    QList<QLabel*> m_entryLabels;
    QList<QLabel*> m_chevrons;
    DebugLegendView* m_legend = nullptr;
    std::vector<Entry> m_entries;
};
