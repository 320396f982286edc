/*
 * Draws a bar showing the controller's patch stack as a trail of names with a back button, plus a
 * debug legend. Controller changes reach it through the deferred refresh, which compares a fresh
 * list of entries with the stored one and rebuilds the labels only when they differ. The back
 * button only pops the controller's stack; the trail then follows by that same refresh.
 */
#include "NavigationView.h"

#include "DebugLegendView.h"

#include "App/EditorIcons.h"
#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"

#include "TKPatch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace {

QPixmap chevronPixmap(int extent)
{
    // A new pixmap holds undefined pixels, so it is cleared before the faint icon is painted on
    // it.
    QPixmap pixmap(extent, extent);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(NavigationView::chevronOpacity);
    EditorIcons::icon(QStringLiteral("chevron.right")).paint(&painter, pixmap.rect());
    return pixmap;
}

} // namespace

NavigationView::NavigationView(std::shared_ptr<EditorController> controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_refresh(this, [this] { refresh(); })
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);

    m_navigation = new QWidget(this);
    m_entriesLayout = new QHBoxLayout(m_navigation);
    m_entriesLayout->setContentsMargins(0, 0, 0, 0);
    m_backButton = new QToolButton(m_navigation);
    m_backButton->setAutoRaise(true);
    m_backButton->setIcon(EditorIcons::icon(QStringLiteral("arrow.backward.circle")));
    m_backButton->setToolTip(tr("Back"));
    connect(m_backButton, &QToolButton::clicked, this, [this] { m_controller->popPatch(); });
    m_entriesLayout->addWidget(m_backButton);
    row->addWidget(m_navigation);

    row->addStretch(1);
    m_legend = new DebugLegendView(this);
    row->addWidget(m_legend);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Comes after the child widgets are built, because refresh() dereferences them.
    m_refresh.follow(m_controller);
    refresh();
}

void NavigationView::refresh()
{
    const auto& patches = m_controller->patches();
    const bool debug = m_controller->debugMode();
    const bool navigating = patches.size() >= 2;

    // Stays empty with fewer than two patches, so leaving the last macro also removes its old
    // labels.
    std::vector<Entry> entries;
    if (navigating) {
        entries.reserve(patches.size());
        for (const auto& patch : patches)
            entries.push_back({patch, patch->resolvedDisplayName()});
    }
    // Entries match on title and patch ownership, so a rename or a different patch of the same
    // name both cause a rebuild.
    if (entries != m_entries) {
        m_entries = std::move(entries);
        rebuildEntries();
    }
    m_navigation->setVisible(navigating);
    m_legend->setVisible(debug);
    setVisible(navigating || debug);
    raise();
}

void NavigationView::rebuildEntries()
{
    // The loop runs over a joined temporary list; deleting a label also takes it out of the
    // layout, leaving the back button first.
    for (QLabel* label : m_entryLabels + m_chevrons)
        delete label;
    m_entryLabels.clear();
    m_chevrons.clear();
    const int extent = fontMetrics().height();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // Three entries give three labels and two chevrons: A, chevron, B, chevron, C.
        if (i > 0) {
            auto* chevron = new QLabel(m_navigation);
            chevron->setPixmap(chevronPixmap(extent));
            m_entriesLayout->addWidget(chevron);
            m_chevrons << chevron;
        }
        auto* label = new QLabel(m_navigation);
        // Without this, QLabel would guess the format and could render a name containing tags as
        // rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(m_entries[i].title);
        m_entriesLayout->addWidget(label);
        m_entryLabels << label;
    }
}

QStringList NavigationView::entryTexts() const
{
    QStringList texts;
    for (const QLabel* label : m_entryLabels)
        texts << label->text();
    return texts;
}

int NavigationView::chevronCount() const
{
    return static_cast<int>(m_chevrons.size());
}

void NavigationView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), EditorColors::color(EditorColors::Name::EditorToolbarBackground));
}
