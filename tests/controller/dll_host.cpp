// A host that loads the access logger DLL at run time with LoadLibraryW, as
// a host application that offers the feature as an option would: it makes a
// controller, receives one record sent from loopback through the DLL's
// listener, stops it and unloads the DLL. Nothing of the DLL is linked in;
// the two entries that are not reached through a virtual call come from
// GetProcAddress. Exits 0 when the record arrived intact and the DLL
// unloaded.
#include <winsock2.h>  // before windows.h
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "accesslogger/access_logger_controller.h"
#include "quiet_ui.h"

// The header declares the UI interface's destructor imported from the DLL;
// a host linked with the import library finds its address in this slot. This
// host fills the slot itself once the DLL is loaded.
extern "C" {
void* __imp__ZN5kavro12accesslogger23UiAccessLoggerInterfaceD2Ev = nullptr;
}

namespace {

using namespace std::chrono_literals;
using kavro::accesslogger::AccessLoggerController;
using kavro::accesslogger::AccessLoggerControllerInterface;
using kavro::accesslogger::Message;

constexpr const wchar_t* dllName = L"libaccesslogger.dll";
constexpr const char* constructorName = "_ZN5kavro12accesslogger22AccessLoggerControllerC1Ev";
constexpr const char* uiDestructorName = "_ZN5kavro12accesslogger23UiAccessLoggerInterfaceD2Ev";
constexpr const char* record = "open.r|bob|ws-2|C:\\Users\\bob\\report.docx|4711|done";

struct Seen {
    int messages = 0;
    std::uint32_t number = 0;
    Message first;
};

class HostUi final : public kavro::accesslogger::hostkit::QuietUi {
  public:
    explicit HostUi(Seen& counts) : seen(counts) {}
    void onMessage(const Message& message, std::uint32_t number) override {
        if (seen.messages++ == 0) {
            seen.first = message;
            seen.number = number;
        }
    }

  private:
    Seen& seen;
};

// Sends the record from 127.0.0.1 to port 8080 until the UI has it, bounded
// in count and time; the listener may not have bound its port yet.
bool receiveOne(AccessLoggerControllerInterface& controller, const Seen& seen) {
    const SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sender == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(8080);
    to.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (int sends = 0; sends < 400 && seen.messages == 0 && std::chrono::steady_clock::now() < end;
         ++sends) {
        ::sendto(sender, record, static_cast<int>(std::strlen(record)), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        for (int polls = 0; polls < 10 && seen.messages == 0; ++polls) {
            std::this_thread::sleep_for(5ms);
            controller.processMessages();
        }
    }
    ::closesocket(sender);
    return seen.messages > 0;
}

int fail(const char* what) {
    std::printf("FAILED: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return fail("WSAStartup");
    }
    HMODULE dll = ::LoadLibraryW(dllName);
    if (dll == nullptr) {
        return fail("LoadLibraryW");
    }
    using Constructor = void (*)(void* self);
    const auto construct = reinterpret_cast<Constructor>(
        reinterpret_cast<void*>(::GetProcAddress(dll, constructorName)));
    __imp__ZN5kavro12accesslogger23UiAccessLoggerInterfaceD2Ev =
        reinterpret_cast<void*>(::GetProcAddress(dll, uiDestructorName));
    if (construct == nullptr ||
        __imp__ZN5kavro12accesslogger23UiAccessLoggerInterfaceD2Ev == nullptr) {
        return fail("GetProcAddress");
    }

    Seen seen;
    bool received = false;
    {
        alignas(AccessLoggerController) unsigned char storage[sizeof(AccessLoggerController)];
        construct(storage);
        auto* controller = std::launder(reinterpret_cast<AccessLoggerControllerInterface*>(
            static_cast<AccessLoggerController*>(static_cast<void*>(storage))));
        controller->setUi(std::make_shared<HostUi>(seen));
        // Peers too, so that the logging library's loggers exist at unload.
        controller->setPeerHosts(true, "127.0.0.1");
        controller->setListening(true);
        received = receiveOne(*controller, seen);
        controller->setListening(false);
        // The virtual destructor runs the DLL's own; it drops the UI too.
        controller->~AccessLoggerControllerInterface();
    }
    if (!received) {
        return fail("no record arrived");
    }
    std::printf("received #%u from %s (%s): %s|%s|%s|%s|%s|%s\n", seen.number,
                seen.first.sourceIp.c_str(), seen.first.sourceHost.c_str(),
                seen.first.item1.c_str(), seen.first.item2.c_str(), seen.first.item3.c_str(),
                seen.first.item4.c_str(), seen.first.item5.c_str(), seen.first.item6.c_str());
    if (seen.first.sourceIp != "127.0.0.1" || seen.first.item4 != "C:\\Users\\bob\\report.docx" ||
        seen.first.item6 != "done") {
        return fail("the record arrived changed");
    }

    if (!::FreeLibrary(dll)) {
        return fail("FreeLibrary");
    }
    // The logging library came in with the DLL and goes with it.
    if (::GetModuleHandleW(dllName) != nullptr ||
        ::GetModuleHandleW(L"libkavrolog.dll") != nullptr) {
        return fail("a DLL is still loaded");
    }
    ::WSACleanup();
    std::printf("unloaded\n");
    return 0;
}
