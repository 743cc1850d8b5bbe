#include <windows.h>

#include "commands/hotkey_probe.hpp"

namespace veilmark::config {
namespace {

// The probe is registered for the calling thread (no window), so it can only
// collide with other registrations, never replace them.
class SystemHotkeyProbe final : public HotkeyProbe {
public:
    Outcome try_register(const HotkeyProbeTarget& target) override {
        if (RegisterHotKey(nullptr, kProbeHotkeyId, target.mods | MOD_NOREPEAT, target.vk)) return Outcome::Registered;
        return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? Outcome::Taken : Outcome::Failed;
    }
    void release() override { UnregisterHotKey(nullptr, kProbeHotkeyId); }
};

}  // namespace

std::unique_ptr<HotkeyProbe> system_hotkey_probe() { return std::make_unique<SystemHotkeyProbe>(); }

}  // namespace veilmark::config
