/*
 * Builds an error's display text; a description present but empty still replaces the generic one.
 */
#include "ZRError.h"

QString ZRError::localizedDescription() const
{
    const QVariant text = userInfo.value(descriptionKey);
    if (text.isValid())
        return text.toString();
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain).arg(code);
}
