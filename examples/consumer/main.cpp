// The smallest host: it starts the access logger, listens, collects what has
// arrived and stops.
#include <accesslogger/access_logger_controller.h>

#include <cstdio>
#include <memory>

using namespace kavro::accesslogger;

// Each operation of the interface is overridden here, though this host has a use only for
// onMessage.
struct Ui : UiAccessLoggerInterface {
    void uiCall1() override {}
    void uiCall2() override {}
    void uiCall3() override {}
    std::string uiCall4(const std::string& text) override { return text; }
    int uiCall5(int value) override { return value; }
    void onMessage(const Message& m, std::uint32_t number) override {
        // The strings behind both c_str() pointers live until printf returns. %s stops at a null
        // byte, so a text holding one prints short.
        std::printf("%u %s %s\n", number, m.sourceIp.c_str(), pack(m).c_str());
    }
};

int main() {
    AccessLoggerController controller;
    // Set before listening starts, so that the interface is in place when the first record can
    // arrive.
    controller.setUi(std::make_shared<Ui>());
    controller.setListening(true);
    controller.processMessages();
    controller.setListening(false);
    std::puts("consumer: done");
    return 0;
}
