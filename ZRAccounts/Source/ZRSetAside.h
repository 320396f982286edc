#pragma once

#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

// Where the library keeps what it could not read, before anything replaces it.
namespace ZRSetAside {

// "<name>.damaged-<UTC time>", with "-2", "-3", ... added while `taken` says a name is in use, so
// a second damaged item never replaces the first one's copy. None when no free name is found.
std::optional<QString> nameFor(const QString& name, const std::function<bool(const QString&)>& taken);

// What stands at a name that is no regular file, for messages: "a folder", "a FIFO", "a device",
// "a socket", "a symbolic link".
QString kindOfNode(mode_t mode);

} // namespace ZRSetAside
