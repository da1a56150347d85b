#pragma once

#include <string>

#include "accesslogger/export.h"

namespace kavro::accesslogger::network::helper {

/// Resolves a host name (or numeric address) to one numeric address text: the
/// last address that the resolver lists. Returns the empty text, after a
/// "Network Error" report, when the lookup fails. Blocks while it resolves.
ACCESSLOGGER_API std::string ipFromHostname(const std::string& hostname);

/// Returns the host name of an address (a name is resolved first and its
/// first address used). An address without a registered name comes back in
/// numeric form. Returns the empty text, after a report, when a lookup fails.
ACCESSLOGGER_API std::string hostnameFromIp(const std::string& ip);

/// True when the whole string is a dotted IPv4 address: four components of
/// one to three decimal digits, each at most 255 (leading zeros allowed).
ACCESSLOGGER_API bool isIpv4(const std::string& text);

/// True when the whole string has the shape of an IPv6 address: only "0-9",
/// "a-f" and ":", at least one ":" with a character before the last one, and
/// a final hex digit. A shape check, not a full parser: upper case, dotted
/// tails and zone suffixes are rejected.
ACCESSLOGGER_API bool isIpv6(const std::string& text);

/// True when the NUL-terminated text begins with "::ffff:". A rule on the
/// text alone: a native IPv6 address such as "::ffff:1:2:3" matches too.
ACCESSLOGGER_API bool isIpv4MappedIpv6(const char* text);

/// Returns a pointer just past a leading "::ffff:", or `text` itself when the
/// prefix is absent. Nothing is copied.
ACCESSLOGGER_API const char* removeIpv4MappedIpv6Prefix(const char* text);

}  // namespace kavro::accesslogger::network::helper
