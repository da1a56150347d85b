#pragma once

#include <cstddef>
#include <system_error>

struct addrinfo;

namespace kavro::accesslogger::platform {

/// The result list of one forward lookup, released when this object goes.
/// Where lookups need the platform's network stack (Windows), the object
/// holds a start of it for its lifetime, so that the exported lookups work
/// also in a host that has no controller.
class AddressList {
  public:
    AddressList() = default;
    ~AddressList();
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    /// Looks `name` up (up to its first NUL) with no service name and hints
    /// that ask for any family, any socket type, any protocol and no flags.
    std::error_code resolve(const char* name);

    /// The entries in the resolver's order; nullptr past the last.
    const addrinfo* first() const { return head; }
    static const addrinfo* next(const addrinfo* entry);

    /// Formats the entry's address (IPv6 from its 16 bytes without port, flow
    /// or scope; IPv4 from its 4 bytes) into `out`. Returns false for other
    /// families or when formatting fails; `out` is then left unchanged.
    static bool formatAddress(const addrinfo* entry, char* out, std::size_t size);

    /// Reverse lookup of the entry's socket address with no flags into `host`;
    /// no service name is asked for.
    static std::error_code reverseLookup(const addrinfo* entry, char* host, std::size_t size);

  private:
    addrinfo* head = nullptr;
    [[maybe_unused]] bool stackStarted = false;  // Windows: a start of the network stack is held
};

}  // namespace kavro::accesslogger::platform
