/*
 * Keeps the update preferences in QSettings and reads them afresh on each call, so there is no
 * cached copy to go stale; availability lives only in the object and ends with it. Each setter
 * with a signal first compares against the value now in effect, so changed() follows only a real
 * difference.
 */
#include "ZRSoftwareUpdateController.h"

#include "Maker/ZRModalAlert.h"

#include <QSettings>

ZRSoftwareUpdateController& ZRSoftwareUpdateController::shared()
{
    static ZRSoftwareUpdateController controller;
    return controller;
}

void ZRSoftwareUpdateController::setUpdateServiceAvailable(bool available)
{
    if (m_serviceAvailable == available)
        return;
    m_serviceAvailable = available;
    Q_EMIT changed();
}

int ZRSoftwareUpdateController::updateCheckInterval() const
{
    bool ok = false;
    const int seconds = QSettings().value(updateCheckIntervalKey, defaultUpdateCheckInterval).toInt(&ok);
    // Text that is no number, or a negative number, counts as unset: a stored -5 gives 604800.
    return ok && seconds >= 0 ? seconds : defaultUpdateCheckInterval;
}

void ZRSoftwareUpdateController::setUpdateCheckInterval(int seconds)
{
    // Asking for 604800 while nothing is stored writes no entry.
    if (seconds < 0 || seconds == updateCheckInterval())
        return;
    QSettings().setValue(updateCheckIntervalKey, seconds);
    Q_EMIT changed();
}

bool ZRSoftwareUpdateController::shouldShowBetaBuilds() const
{
    return QSettings().value(shouldShowBetaBuildsKey, false).toBool();
}

void ZRSoftwareUpdateController::setShouldShowBetaBuilds(bool show)
{
    if (show == shouldShowBetaBuilds())
        return;
    QSettings().setValue(shouldShowBetaBuildsKey, show);
    Q_EMIT changed();
}

void ZRSoftwareUpdateController::checkForUpdates()
{
    ZRModalAlert::presentModal({ZRAlertStyle::informational, noUpdatesTitle, noUpdatesMessage, QStringLiteral("OK"), std::nullopt, std::nullopt});
}
