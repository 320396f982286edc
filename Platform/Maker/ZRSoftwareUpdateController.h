#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

// Local stand-in for the maker's software-update service. There is no update server: the
// service answers that it is not available (so no window offers its settings), and an update
// check only tells the user that this build checks for no updates. The check interval and the
// beta option are kept in the user's settings all the same. Main thread.
class ZRSoftwareUpdateController : public QObject {
    Q_OBJECT

public:
    static inline const QString updateCheckIntervalKey = QStringLiteral("ZRSoftwareUpdate/updateCheckInterval");
    static inline const QString shouldShowBetaBuildsKey = QStringLiteral("ZRSoftwareUpdate/shouldShowBetaBuilds");
    static inline const QString noUpdatesTitle = QStringLiteral("Software Update");
    static inline const QString noUpdatesMessage = QStringLiteral("This build of the application does not check for updates.");
    // Seconds between automatic checks unless the user chose otherwise: weekly.
    static constexpr int defaultUpdateCheckInterval = 604800;

    static ZRSoftwareUpdateController& shared();

    QString productCode() const { return m_productCode; }
    void setProductCode(const QString& productCode) { m_productCode = productCode; }

    // Whether an update service stands behind the controller: false here. Tests set it to see
    // the views that depend on it.
    bool isUpdateServiceAvailable() const { return m_serviceAvailable; }
    void setUpdateServiceAvailable(bool available);

    int updateCheckInterval() const;
    void setUpdateCheckInterval(int seconds);
    bool shouldShowBetaBuilds() const;
    void setShouldShowBetaBuilds(bool show);
    // The time of the last update check: none, as no check ever reaches a server.
    std::optional<QDateTime> lastUpdateCheckDate() const { return std::nullopt; }

    // Tells the user (through a modal alert) that this build checks for no updates.
    void checkForUpdates();

Q_SIGNALS:
    // After a setting changed.
    void changed();

private:
    ZRSoftwareUpdateController() = default;
    QString m_productCode;
    bool m_serviceAvailable = false;
};
