#pragma once

#include <cstdint>
#include <string>

#include "accesslogger/export.h"
#include "accesslogger/message.h"

namespace kavro::accesslogger {

/// Implemented by the host application: the controller delivers records to it.
/// The order of the virtual operations is part of the host's binary interface.
class ACCESSLOGGER_API UiAccessLoggerInterface {
  public:
    virtual ~UiAccessLoggerInterface();

    // The host's own operations; the library never calls the first three.
    virtual void uiCall1() = 0;
    virtual void uiCall2() = 0;
    virtual void uiCall3() = 0;
    virtual std::string uiCall4(const std::string& text) = 0;
    virtual int uiCall5(int value) = 0;

    /// Receives one record and its running number. The reference denotes the
    /// queued record and is valid only during the call. Runs on the thread
    /// that calls processMessages(), with the controller's queue locked: do
    /// not call back into processMessages, setListening(false) or the
    /// controller's destructor from here (setUi and pushMessage are safe).
    virtual void onMessage(const Message& message, std::uint32_t number) = 0;
};

}  // namespace kavro::accesslogger
