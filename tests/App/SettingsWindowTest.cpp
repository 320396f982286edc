/*
 * Drives the settings window through its own buttons, pickers and check boxes and compares the
 * outcome with the preferences, the update controller and the diagnostics consent behind them. The
 * fixture resets the settings and switches the update service off around each test, because the
 * controller is a shared instance whose state would otherwise carry over. Most tests build a view
 * with makeView over their own TKPreferences, act on the page that tabView returns and then read
 * the stored value. Alerts are read back from the recording presenter.
 */
#include "App/AppDelegate.h"
#include "App/MacPreferencesView.h"
#include "App/MacPrefsViewDiagnostics.h"
#include "App/MacPrefsViewGeneral.h"
#include "App/MacPrefsViewSoftwareUpdate.h"
#include "App/MacToolbarRectButton.h"
#include "App/TKPreferences.h"
#include "Maker/ZRPicker.h"
#include "Maker/ZRSoftwareUpdateController.h"
#include "TKAppTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;

// Takes a position in the widget's own coordinates, which may lie outside it. The held buttons are
// those after the event, so a release reports none. sendEvent returns once the event is handled,
// so the caller can check the effect at once.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

class SettingsWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        ZRSoftwareUpdateController::shared().setUpdateServiceAvailable(false);
        presenter->alertAnswer = true;
    }
    void TearDown() override
    {
        // The controller outlives the fixture, so the service is switched off again for whatever
        // test runs next.
        ZRSoftwareUpdateController::shared().setUpdateServiceAvailable(false);
    }

    // The view follows the given preferences while it lives, so declare them before the view;
    // locals are destroyed in reverse order and the view then goes first.
    std::unique_ptr<MacPreferencesView> makeView(TKPreferences& preferences)
    {
        return std::make_unique<MacPreferencesView>(MacPreferencesView::Tab::general, ZRSoftwareUpdateController::shared(),
                                                    ZRDiagnostics::shared().permissions(), preferences);
    }
    static QStringList titles(const MacPreferencesView& view)
    {
        QStringList list;
        for (const MacToolbarRectButton* button : view.tabButtons())
            list << button->text();
        return list;
    }

    ScopedRecordingPresenter presenter;
    // Refers into the presenter, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::vector<ZRAlertRequest>& alerts = presenter->alerts;
};

TEST_F(SettingsWindowTest, TwoCommandsShowOneFixedSizeWindow)
{
    AppDelegate delegate;
    delegate.showPreferencesWindow();
    // A QPointer turns null when its widget is destroyed, so the comparison after reopening shows
    // that closing only hid the window.
    QPointer<QWidget> window = delegate.preferencesWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Settings"));
    EXPECT_TRUE(window->isVisible());
    window->close();
    delegate.showPreferencesWindow();
    EXPECT_EQ(delegate.preferencesWindow(), window);
    EXPECT_TRUE(window->isVisible());
    // Not resizable and not miniaturizable.
    window->layout()->activate();
    // The layout applies its size constraint when it is activated, so the limits are compared only
    // after the call above. Equal minimum and maximum sizes are what keep the user from resizing
    // the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(SettingsWindowTest, TheUpdateTabNeedsAnUpdateService)
{
    TKPreferences preferences(std::make_unique<QSettings>());
    auto view = makeView(preferences);
    EXPECT_EQ(titles(*view), (QStringList{QStringLiteral("General"), QStringLiteral("Diagnostics")}));
    EXPECT_TRUE(view->tabButton(QStringLiteral("General"))->isSelected());
    // The view already exists here, so it has to react to the change and put the new tab between
    // the other two.
    ZRSoftwareUpdateController::shared().setUpdateServiceAvailable(true);
    EXPECT_EQ(titles(*view), (QStringList{QStringLiteral("General"), QStringLiteral("Software Update"), QStringLiteral("Diagnostics")}));
    view->tabButton(QStringLiteral("Software Update"))->click();
    EXPECT_EQ(view->tab(), MacPreferencesView::Tab::update);
    auto* update = dynamic_cast<MacPrefsViewSoftwareUpdate*>(view->tabView());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->lastUpdateLabel()->text(), QStringLiteral("Never"));
    // The interval picker and the beta option store their values.
    EXPECT_EQ(update->intervalPicker()->value(), ZRSoftwareUpdateController::defaultUpdateCheckInterval);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it by hand. Without that a picker storing its value on activated would store
    // nothing.
    update->intervalPicker()->setCurrentIndex(3);
    Q_EMIT update->intervalPicker()->activated(3);
    EXPECT_EQ(ZRSoftwareUpdateController::shared().updateCheckInterval(), 86400);
    // setChecked emits toggled but not clicked, so the option must not depend on clicked to store
    // its value.
    update->betaCheckBox()->setChecked(true);
    EXPECT_TRUE(ZRSoftwareUpdateController::shared().shouldShowBetaBuilds());
    // "Check Now" tells the user that no check is made.
    update->checkNowButton()->click();
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0].message, ZRSoftwareUpdateController::noUpdatesMessage);
    AppDelegate delegate;
    // The app-level command has to raise an alert of its own, which takes the count from 1 to 2.
    delegate.checkForUpdates();
    EXPECT_EQ(alerts.size(), 2U);
}

TEST_F(SettingsWindowTest, ATabActsOnlyWhenReleasedInside)
{
    TKPreferences preferences(std::make_unique<QSettings>());
    auto view = makeView(preferences);
    view->show();
    MacToolbarRectButton* diagnostics = view->tabButton(QStringLiteral("Diagnostics"));
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(diagnostics->sizeHint().height(), 52);
    EXPECT_GE(diagnostics->sizeHint().width(), 100);

    sendMouse(diagnostics, QEvent::MouseButtonPress, QPointF(10, 10));
    EXPECT_TRUE(diagnostics->isPressed());
    // x = 400 must lie beyond the button's right edge, so this relies on the button being narrower
    // than that. The drag leaves the button before the release, which must cancel the press and
    // keep the General tab.
    sendMouse(diagnostics, QEvent::MouseMove, QPointF(400, 10));
    sendMouse(diagnostics, QEvent::MouseButtonRelease, QPointF(400, 10));
    EXPECT_FALSE(diagnostics->isPressed());
    EXPECT_EQ(view->tab(), MacPreferencesView::Tab::general);

    sendMouse(diagnostics, QEvent::MouseButtonPress, QPointF(10, 10));
    sendMouse(diagnostics, QEvent::MouseButtonRelease, QPointF(10, 10));
    EXPECT_EQ(view->tab(), MacPreferencesView::Tab::diagnostics);
    EXPECT_TRUE(diagnostics->isSelected());
    EXPECT_FALSE(view->tabButton(QStringLiteral("General"))->isSelected());
}

TEST_F(SettingsWindowTest, GeneralTabFollowsThePreferences)
{
    TKPreferences preferences(std::make_unique<QSettings>());
    // Both values are set before the view is built, so the page has to read its initial state from
    // the preferences.
    preferences.setUserInterfaceTheme(TKPreferences::UserInterfaceTheme::light);
    preferences.setShowGrid(false);
    auto view = makeView(preferences);
    auto* general = dynamic_cast<MacPrefsViewGeneral*>(view->tabView());
    ASSERT_TRUE(general);
    EXPECT_EQ(general->gridSizePicker()->width(), 150);
    EXPECT_FALSE(general->gridSizePicker()->isEnabled());
    // click() toggles the box like a user would, so one step must store the grid setting and
    // enable the size picker that depends on it.
    general->gridCheckBox()->click();
    EXPECT_TRUE(preferences.showGrid());
    EXPECT_TRUE(general->gridSizePicker()->isEnabled());
    general->gridSizePicker()->setCurrentIndex(2);
    Q_EMIT general->gridSizePicker()->activated(2);
    EXPECT_EQ(preferences.gridSize(), TKPreferences::GridSize::large);
    general->lineStylePicker()->setCurrentIndex(2);
    Q_EMIT general->lineStylePicker()->activated(2);
    EXPECT_EQ(preferences.lineStyle(), TKPreferences::LineStyle::rectangular);
    // The theme shows the stored value and cannot be changed.
    EXPECT_EQ(general->themePicker()->currentText(), QStringLiteral("Light"));
    EXPECT_FALSE(general->themePicker()->isEnabled());
    // A change made elsewhere shows.
    preferences.setShowGrid(false);
    EXPECT_FALSE(general->gridCheckBox()->isChecked());
    EXPECT_FALSE(general->gridSizePicker()->isEnabled());
}

TEST_F(SettingsWindowTest, DiagnosticsBoxChangesTheConsent)
{
    TKPreferences preferences(std::make_unique<QSettings>());
    auto view = makeView(preferences);
    view->setTab(MacPreferencesView::Tab::diagnostics);
    auto* diagnostics = dynamic_cast<MacPrefsViewDiagnostics*>(view->tabView());
    ASSERT_TRUE(diagnostics);
    ZRDiagnosticsPermissions& permissions = ZRDiagnostics::shared().permissions();
    // Expects the consent to be off at the start, which relies on the reset in SetUp because the
    // permissions belong to a shared object.
    EXPECT_FALSE(diagnostics->sendCheckBox()->isChecked());
    diagnostics->sendCheckBox()->click();
    EXPECT_TRUE(permissions.granted());
    // Withdrawing the consent directly checks the opposite direction, from the permissions to the
    // box, and also leaves it off for later tests.
    permissions.setGranted(false);
    EXPECT_FALSE(diagnostics->sendCheckBox()->isChecked());
}

} // namespace
