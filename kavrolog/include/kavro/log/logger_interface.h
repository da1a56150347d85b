#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavro/log/export.h"

namespace kavro::log {

/// A named logger that sends records to a list of peer addresses.
class KAVROLOG_API LoggerInterface {
  public:
    virtual ~LoggerInterface();

    /// The logger's name.
    virtual std::string name() const = 0;

    /// Sends `record` as one UDP datagram to port 8080 of every destination.
    /// A failed send is counted, never thrown.
    virtual void write(std::string_view record) = 0;

    /// A copy of the current destinations.
    virtual std::vector<std::string> destinations() const = 0;

    /// Replaces the destinations as a whole; the empty list clears them.
    /// The list is copied: the logger keeps no reference to it.
    virtual void setDestinations(const std::vector<std::string>& destinations) = 0;
};

}  // namespace kavro::log
