#pragma once

#include <QString>
#include <QUuid>

// A new UUID in its upper-case text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString TKNewUUIDString();
// A new random (version 4) UUID from the same generator: an identity for objects made by the
// hundred thousand (QUuid::createUuid asks the system for every one).
QUuid TKNewUUID();
