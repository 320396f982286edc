#include "TKUUID.h"

#include <QUuid>

QString TKNewUUIDString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
