#pragma once

#include <string>

#include "record_store.h"

namespace kavro::accesslogger::hostkit {

/// Hands each of the store's notices to `say`, oldest first: the changes of
/// state that the user is told once each ("the disk is full", "storing
/// again", "the hand-off is full"). A host calls it on its timer, after each
/// hand-off, and once more after its last flush.
template <typename Say>
void relayNotices(RecordStore& store, Say&& say) {
    for (const std::string& notice : store.takeNotices()) {
        say(notice);
    }
}

}  // namespace kavro::accesslogger::hostkit
