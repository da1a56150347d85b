// A host built against the shared library alone that holds the controller
// by value: the compiler calls the operations of such an object directly,
// not through the vtable, so every one of them must be exported. This file
// failing to link is the fault it guards against.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "accesslogger/access_logger_controller.h"
#include "quiet_ui.h"

namespace {

using kavro::accesslogger::AccessLoggerController;
using kavro::accesslogger::Message;
using kavro::accesslogger::UiAccessLoggerInterface;

class HostUi : public kavro::accesslogger::hostkit::QuietUi {
  public:
    std::string uiCall4(const std::string& text) override { return text + "!"; }
    int uiCall5(int value) override { return value + 1; }
    void onMessage(const Message& message, std::uint32_t number) override {
        last = message.item1 + "#" + std::to_string(number);
    }
    std::string last;
};

TEST(ControllerHostTest, AControllerHeldByValueLinksAndWorks) {
    AccessLoggerController controller;
    auto ui = std::make_shared<HostUi>();
    controller.setUi(ui);
    controller.setPeerHostsChangedCallback({});
    controller.setListening(false);
    controller.pushMessage(Message{"a", "b", "c", "d", "e", "f", "", ""});
    controller.processMessages();
    EXPECT_EQ(ui->last, "a#0");
    EXPECT_EQ(controller.forwardUiCall4("x"), "x!");
    EXPECT_EQ(controller.forwardUiCall5(1), 2);
    controller.setPeerHosts(false, "");
}

}  // namespace
