/*
 * Builds the settings content from a bar of tab buttons, a dividing line and a box that holds one
 * tab view at a time. The constructor lays out the frame, then fills the bar and shows the first
 * tab. A click goes through setTab(), which moves the selection mark and has showTab() replace the
 * view, while the bar itself stays as it is. The bar is rebuilt when the update controller
 * announces a change, since that can add or remove a button.
 */
#include "MacPreferencesView.h"

#include "App/MacPrefsViewDiagnostics.h"
#include "App/MacPrefsViewGeneral.h"
#include "App/MacPrefsViewSoftwareUpdate.h"
#include "App/MacToolbarRectButton.h"
#include "Maker/ZRSoftwareUpdateController.h"

#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

QString MacPreferencesView::localizedString(const QString& key)
{
    // Built once, on the first call. A key without an entry comes back unchanged, so a missing
    // text shows its key rather than nothing.
    static const QHash<QString, QString> table{
        {QStringLiteral("Check Now"), QStringLiteral("Check Now")},
        {QStringLiteral("Include Beta-Versions"), QStringLiteral("Include Beta-Versions")},
        {QStringLiteral("Diagnostics.send"), QStringLiteral("Send anonymous usage data and crash reports")},
        {QStringLiteral("SoftwareUpdate.check.never"), QStringLiteral("Never")},
    };
    return table.value(key, key);
}

MacPreferencesView::MacPreferencesView(Tab tab, ZRSoftwareUpdateController& controller, ZRDiagnosticsPermissions& permissions,
                                       TKPreferences& preferences, QWidget* parent)
    : QWidget(parent), m_tab(tab), m_controller(controller), m_permissions(permissions), m_preferences(preferences)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the widget to its layout's size hint, so it resizes itself when a taller or shorter tab
    // is shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_bar = new QWidget();
    m_bar->setFixedHeight(barHeight);
    m_bar->setAutoFillBackground(true);
    QPalette barPalette = m_bar->palette();
    const QColor window = barPalette.color(QPalette::Window);
    // Five percent darker than the window: a channel of 240 becomes 228.
    barPalette.setColor(QPalette::Window, QColor::fromRgbF(window.redF() * 0.95F, window.greenF() * 0.95F, window.blueF() * 0.95F));
    m_bar->setPalette(barPalette);
    new QHBoxLayout(m_bar);
    m_bar->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);

    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    auto* tabBox = new QWidget();
    tabBox->setFixedWidth(contentWidth);
    m_tabLayout = new QVBoxLayout(tabBox);
    m_tabLayout->setContentsMargins(32, 32, 32, 32);
    layout->addWidget(tabBox);

    buildBar();
    showTab();
    QObject::connect(&controller, &ZRSoftwareUpdateController::changed, this, [this] { buildBar(); });
}

MacToolbarRectButton* MacPreferencesView::tabButton(const QString& title) const
{
    for (MacToolbarRectButton* button : m_buttons) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

void MacPreferencesView::buildBar()
{
    auto* barLayout = static_cast<QHBoxLayout*>(m_bar->layout());
    // Deleting a layout item leaves its widget alive, so both are deleted; for the stretches
    // widget() is null and the first delete does nothing.
    while (QLayoutItem* item = barLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_buttons.clear();
    struct Entry {
        const char* title;
        const char* icon;
        Tab tab;
    };
    std::vector<Entry> entries{{"General", "", Tab::general}};
    if (m_controller.isUpdateServiceAvailable())
        entries.push_back({"Software Update", "Update", Tab::update});
    entries.push_back({"Diagnostics", "", Tab::diagnostics});

    barLayout->setSpacing(12);
    barLayout->addStretch(1);
    for (const Entry& entry : entries) {
        auto* button = new MacToolbarRectButton(QString::fromLatin1(entry.icon), QString::fromLatin1(entry.title), QSizeF(100, barHeight));
        // Copied by value, because the click comes after the local entries are gone.
        const Tab tab = entry.tab;
        QObject::connect(button, &QAbstractButton::clicked, this, [this, tab] { setTab(tab); });
        button->setSelected(m_tab == tab);
        m_buttons.push_back(button);
        barLayout->addWidget(button);
    }
    barLayout->addStretch(1);
    // The group's common width is its widest title.
    double groupWidth = 0.0;
    for (const MacToolbarRectButton* button : m_buttons)
        groupWidth = std::max(groupWidth, button->titleWidth());
    for (MacToolbarRectButton* button : m_buttons)
        button->setGroupWidth(groupWidth);
}

void MacPreferencesView::setTab(Tab tab)
{
    if (tab == m_tab && m_tabView)
        return;
    m_tab = tab;
    for (MacToolbarRectButton* button : m_buttons)
        button->setSelected(false);
    // These titles must match the entries in buildBar(), or tabButton() finds nothing and no
    // button is marked.
    const char* title = tab == Tab::general ? "General" : tab == Tab::update ? "Software Update" : "Diagnostics";
    if (MacToolbarRectButton* button = tabButton(QString::fromLatin1(title)))
        button->setSelected(true);
    showTab();
}

void MacPreferencesView::showTab()
{
    // Deleting the old view also takes it out of m_tabLayout; the new one is made without a parent
    // and gets the tab box as its owner from addWidget().
    delete m_tabView;
    switch (m_tab) {
    case Tab::general: m_tabView = new MacPrefsViewGeneral(m_preferences); break;
    case Tab::update: m_tabView = new MacPrefsViewSoftwareUpdate(m_controller); break;
    case Tab::diagnostics: m_tabView = new MacPrefsViewDiagnostics(m_permissions); break;
    }
    m_tabLayout->addWidget(m_tabView);
}
