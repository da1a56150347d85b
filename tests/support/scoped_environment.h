#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavro::accesslogger::test {

/// Sets or unsets environment variables for the life of the object and puts
/// the old values back when it goes. Single-threaded use only.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) {
                setVariable(it->first, *it->second);
            } else {
                unsetVariable(it->first);
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        save(name);
        setVariable(name, value);
    }
    void unset(const std::string& name) {
        save(name);
        unsetVariable(name);
    }

  private:
#ifdef _WIN32
    // The C runtime's environment; an empty value removes the variable there.
    static void setVariable(const std::string& name, const std::string& value) {
        ::_putenv_s(name.c_str(), value.c_str());
    }
    static void unsetVariable(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
#else
    static void setVariable(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void unsetVariable(const std::string& name) { ::unsetenv(name.c_str()); }
#endif
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace kavro::accesslogger::test
