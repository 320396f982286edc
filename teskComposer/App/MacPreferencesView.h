#pragma once

#include "TKSignal.h"

#include <QWidget>

#include <vector>

class MacToolbarRectButton;
class QVBoxLayout;
class TKPreferences;
class ZRDiagnosticsPermissions;
class ZRSoftwareUpdateController;

// The settings window's content: a bar of tab buttons ("General", "Software Update" while an
// update service stands behind the controller, "Diagnostics") above the selected tab's settings.
// The content keeps its natural size. Main thread.
class MacPreferencesView : public QWidget {
public:
    enum class Tab { general, update, diagnostics };
    static constexpr int contentWidth = 620;
    static constexpr int barHeight = 52;

    MacPreferencesView(Tab tab, ZRSoftwareUpdateController& controller, ZRDiagnosticsPermissions& permissions,
                       TKPreferences& preferences, QWidget* parent = nullptr);

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    // The buttons of the bar as built, in order.
    const std::vector<MacToolbarRectButton*>& tabButtons() const { return m_buttons; }
    MacToolbarRectButton* tabButton(const QString& title) const;
    // The selected tab's view.
    QWidget* tabView() const { return m_tabView; }

    // The texts of the application's string table.
    static QString localizedString(const QString& key);

private:
    void buildBar();
    void showTab();

    Tab m_tab;
    ZRSoftwareUpdateController& m_controller;
    ZRDiagnosticsPermissions& m_permissions;
    TKPreferences& m_preferences;
    QWidget* m_bar = nullptr;
    std::vector<MacToolbarRectButton*> m_buttons;
    QVBoxLayout* m_tabLayout = nullptr;
    QWidget* m_tabView = nullptr;
};
