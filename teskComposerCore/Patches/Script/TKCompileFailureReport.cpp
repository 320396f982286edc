#include "TKCompileFailureReport.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPatch.h"

void TKReportCompileFailure(TKCompositionImporterProtocol& importer, const TKPatch& patch, const QString& message)
{
    const std::optional<QString>& displayName = patch.displayName();
    QString name = QLatin1Char('\'') + (displayName && !displayName->isEmpty() ? *displayName : patch.id()) +
                   QLatin1Char('\'');
    if (displayName && !displayName->isEmpty() && *displayName != patch.id())
        name += QStringLiteral(" (") + patch.id() + QLatin1Char(')');
    QString first = message.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty).trimmed();
    if (first.isEmpty())
        first = QStringLiteral("no message");
    importer.reportError(TKImportErrorType::otherError, patch.patchClass().localizedName + QLatin1Char(' ') + name +
                                                             QStringLiteral(" does not compile: ") + first);
}
