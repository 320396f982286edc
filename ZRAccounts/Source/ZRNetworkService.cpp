/*
 * Checks the replies of a web service and turns failures into notifications and a logged developer
 * report. validatedResponseData() is the entry point: it passes a body through or sends the
 * failure down the handleError() overloads, which end in one post to the default notification
 * center with this service as sender. The request methods here are empty defaults for provider
 * classes to override.
 */
#include "ZRNetworkService.h"

#include "ZRAccountConstants.h"
#include "ZRAccountLog.h"
#include "ZRNotificationCenter.h"

#include <QFileInfo>

#include <array>
#include <cstdio>

// Indexes the table by the numeric value of the title, so 2 gives "Youtube". The table must keep
// the order of the enumeration, and a value above 11 has no entry.
QString ZRWebServiceProviderTitleCaseName(ZRWebServiceProviderTitle title)
{
    static constexpr std::array<const char*, 12> names = {
        "NotDefined", "ZarelConnect", "Youtube", "Twitch", "Facebook", "Twitter", "Instagram", "Periscope", "BoxCast",
        "SingularLive", "Screen9", "Zoom",
    };
    return QString::fromLatin1(names[size_t(title)]);
}

void ZRNetworkService::setDeveloperConsumableErrorReport(const ZRError& report, const std::source_location& where)
{
    // The location defaults at the call site, so the log shows the file and line of the caller,
    // with the directories cut off.
    m_developerConsumableErrorReport = report;
    ZRAccountLog::log({report.localizedDescription()}, std::nullopt, std::nullopt, false, true,
        QFileInfo(QString::fromUtf8(where.file_name())).fileName(), QStringLiteral("developerConsumableErrorReport"),
        int(where.line()), false);
}

ZRError ZRNetworkService::developerReport(const QString& description)
{
    return ZRError{QString(), 0, {{ZRError::descriptionKey, description}}};
}

void ZRNetworkService::requestAccountAccessTokenWith(const QString&, bool)
{
}

void ZRNetworkService::requestAccountAccessTokenRenewal(std::function<void(bool)> completion)
{
    // Answers before returning, so a caller waiting for the renewal is not left without a result.
    if (completion)
        completion(false);
}

void ZRNetworkService::requestAccountUserData(bool)
{
}

std::optional<QByteArray> ZRNetworkService::validatedResponseData(ZRWebServiceProvider provider, const ZRTransferReply& reply)
{
    // A transfer error is decided first: a body that came along with it is ignored.
    if (reply.error) {
        handleError(ZRWebServiceProviderTitleText(ZRWebServiceProviderTitleFor(provider)), reply.error->description);
        return std::nullopt;
    }
    if (!reply.data) {
        // Posting is synchronous, so observers run before the new developer report is stored and
        // still see the previous one.
        handleErrorViaSupport(provider, ZRAccountsInternalError::unknownProviderError);
        setDeveloperConsumableErrorReport(developerReport(QStringLiteral("The account request data is nil.")));
        return std::nullopt;
    }
    return reply.data;
}

void ZRNetworkService::handleErrorViaSupport(ZRWebServiceProvider provider, ZRAccountsInternalError titleErrorCode)
{
    std::fputs("\n+++++++ YT Contact Support Error +++++++\n\n", stdout);
    std::fflush(stdout);
    handleError(ZRWebServiceProviderTitleCaseName(ZRWebServiceProviderTitleFor(provider)),
        ZRErrors::toError(titleErrorCode).localizedDescription());
}

void ZRNetworkService::handleError(const QString& title, const QString& message)
{
    // The title travels under the description key and the message under the failure reason key;
    // observers must read them that way round.
    handleError(QVariantMap{{ZRError::descriptionKey, title}, {ZRError::failureReasonKey, message}});
}

void ZRNetworkService::handleError(const std::optional<QVariantMap>& userInfo)
{
    // Observers that filter by sender must have registered this same address. Without user info an
    // empty map is posted.
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::errorOccurred(), this, userInfo.value_or(QVariantMap()));
}
