#pragma once

#include <QString>

// A new UUID in its upper-case text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString TKNewUUIDString();
