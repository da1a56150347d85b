#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace kavro::accesslogger::test {

/// True inside scripts/netns-run: a private network and mount namespace with
/// the test addresses (192.0.2.7, fd00::7) on lo, nothing else on port 8080
/// and a hosts-only resolver, where lookups never reach a name server.
inline bool inTestNamespace() {
    const char* value = std::getenv("ACCESSLOGGER_TEST_NETNS");
    return value != nullptr && std::string_view(value) == "1";
}

/// Why a test that needs that namespace skips outside it.
inline constexpr const char* outsideTestNamespace =
    "needs the private namespace of scripts/netns-run (port 8080, the test addresses, the "
    "hosts-only resolver): ACCESSLOGGER_TEST_NETNS is not 1";

/// The base fixture of the tests that need the test namespace: outside it,
/// every test skips and says why. `Base` is ::testing::Test or a
/// parameterised fixture. A fixture prepares itself in SetUpInNamespace(),
/// which runs only inside the namespace; a fatal failure there ends the test
/// before its body.
template <class Base = ::testing::Test>
class InTestNamespace : public Base {
  protected:
    void SetUp() final {
        if (!inTestNamespace()) {
            GTEST_SKIP() << outsideTestNamespace;
        }
        SetUpInNamespace();
    }

    virtual void SetUpInNamespace() {}
};

using NamespaceTest = InTestNamespace<>;

}  // namespace kavro::accesslogger::test
