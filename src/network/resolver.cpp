#include <string>

#include "accesslogger/network_helper.h"
#include "network/report.h"
#include "platform/address.h"
#include "platform/resolver.h"

namespace kavro::accesslogger::network::helper {

std::string ipFromHostname(const std::string& hostname) {
    platform::AddressList list;
    if (const std::error_code error = list.resolve(hostname.c_str())) {
        reportNetworkError(error);
        return {};
    }
    // Every entry overwrites the one before, so the last address listed wins.
    // The area starts empty: a list with no formattable entry gives "".
    char area[65] = {};
    for (const platform::AddressList::Entry* entry = list.first(); entry != nullptr;
         entry = platform::AddressList::next(*entry)) {
        platform::IpAddress address;
        if (platform::AddressList::address(*entry, address)) {
            platform::formatAddress(address, area, sizeof area);
        }
    }
    return area;
}

std::string hostnameFromIp(const std::string& ip) {
    // getnameinfo writes a terminated name on success; nothing reads it otherwise.
    char host[1025];
    host[0] = '\0';
    std::error_code error;
    {
        platform::AddressList list;
        error = list.resolve(ip.c_str());
        if (!error) {
            if (list.first() == nullptr) {
                return {};
            }
            error = platform::AddressList::reverseLookup(*list.first(), host, sizeof host);
        }
    }  // the list is released before a report box can hold the thread
    if (error) {
        reportNetworkError(error);
        return {};
    }
    return host;
}

}  // namespace kavro::accesslogger::network::helper
