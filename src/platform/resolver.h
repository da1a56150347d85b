#pragma once

#include <cstddef>
#include <system_error>

#include "platform/address.h"

namespace kavro::accesslogger::platform {

/// The result list of one forward lookup, released when this object goes.
/// Where lookups need the platform's network stack (Windows), the object
/// holds a start of it for its lifetime, so that the exported lookups work
/// also in a host that has no controller.
class AddressList {
  public:
    /// One entry of the list. Its layout is the platform's: callers only
    /// pass it back to the functions below.
    class Entry;

    AddressList() = default;
    ~AddressList();
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    /// Looks `name` up (up to its first NUL) with no service name and hints
    /// that ask for any family, any socket type, any protocol and no flags.
    std::error_code resolve(const char* name);

    /// The entries in the resolver's order; nullptr past the last.
    const Entry* first() const { return head; }
    static const Entry* next(const Entry& entry);

    /// The entry's IPv4 or IPv6 address; false for other families.
    static bool address(const Entry& entry, IpAddress& out);

    /// Reverse lookup of the entry's socket address (its scope included)
    /// with no flags into `host`; no service name is asked for.
    static std::error_code reverseLookup(const Entry& entry, char* host, std::size_t size);

  private:
    Entry* head = nullptr;
    bool stackStarted = false;  // what lookups need is held (a start of Windows Sockets)
};

}  // namespace kavro::accesslogger::platform
