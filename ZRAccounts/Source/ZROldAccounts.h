#pragma once

#include "ZRAccount.h"
#include "ZRAccountHostProtocols.h"

#include <memory>

class ZRKeychainStore;

// The accounts that earlier versions of a host kept as loose per-provider entries of the keychain
// store, under key names the host gives (ZRAccountConstantsCompatibility). They are converted
// into accounts once per user, from a keychain that could be read; the old entries stay.
namespace ZROldAccounts {

// Converts the entries of every provider that has all of them; answers whether accounts were
// added to the manager. A keychain that could not be read leaves the conversion for a later run.
bool convert(ZRKeychainStore& keychain, const std::shared_ptr<ZRAccountConstantsCompatibility>& names);

// Registers a converted account unless it duplicates one.
void add(const std::shared_ptr<ZRAccount>& account);

} // namespace ZROldAccounts
