// The application handle: what command bodies and hooks reach the shell, the runtime
// and the managed states through.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "kestrovan/platform/application.hpp"
#include "kestrovan/support/runtime.hpp"

namespace kestrovan {

class App {
  public:
    App(platform::Application& shell, support::Runtime& runtime)
        : shell_(&shell), runtime_(runtime) {}
    // Without a shell: enough to register the commands and manage states where no window
    // exists (the catalogue check); asking it for the shell ends the process.
    explicit App(support::Runtime& runtime) : shell_(nullptr), runtime_(runtime) {}

    platform::Application& shell() {
        if (!shell_) missing_shell();
        return *shell_;
    }
    bool has_shell() const { return shell_ != nullptr; }
    support::Runtime& runtime() { return runtime_; }

    // Registers one shared instance of T, reachable by every command and hook.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    // The registered T, or null when it was never registered. Only for a state that may
    // legitimately be absent; everything else asks state<T>().
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }
    // The registered T; a missing state is a fault of the start-up order, and ends the
    // process naming the state.
    template <class T>
    T& state() const {
        return *shared_state<T>();
    }
    // The same, shared: for a module handed the state to keep.
    template <class T>
    std::shared_ptr<T> shared_state() const {
        auto found = try_state<T>();
        if (!found) missing_state(typeid(T));
        return found;
    }

    // Without a shell there is no window to reach: an event for all goes nowhere, one for
    // a named window fails as for a window that is gone.
    support::Status emit(const std::string& event, const nlohmann::ordered_json& payload) {
        if (!shell_) return {};
        return shell_->emit(event, payload);
    }
    support::Status emit_to(const std::string& label, const std::string& event,
                            const nlohmann::ordered_json& payload) {
        if (!shell_) return support::fail("window not found");
        return shell_->emit_to(label, event, payload);
    }

  private:
    [[noreturn]] static void missing_state(const std::type_info& type);
    [[noreturn]] static void missing_shell();

    platform::Application* shell_;
    support::Runtime& runtime_;
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace kestrovan
