// Whether another registration holds a hotkey combination: one trial
// registration of a probe hotkey, released at once. Only combinations of
// exactly one main key are probed; everything else answers false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace veilmark::config {

// The settings program's own probe hotkey id (application range), used for
// nothing else.
inline constexpr int kProbeHotkeyId = 0x5648;

struct HotkeyProbeTarget {
    std::uint32_t mods = 0;  // MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN bits
    std::uint16_t vk = 0;

    friend bool operator==(const HotkeyProbeTarget&, const HotkeyProbeTarget&) = default;
};

// The combination to probe: none for a blank text, one that does not parse,
// or one without exactly one main key.
std::optional<HotkeyProbeTarget> hotkey_probe_target(std::string_view combo);

// The trial registration. Windows: RegisterHotKey for the calling thread.
class HotkeyProbe {
public:
    enum class Outcome { Registered, Taken, Failed };
    virtual ~HotkeyProbe() = default;
    // Registers the probe id with MOD_NOREPEAT added.
    virtual Outcome try_register(const HotkeyProbeTarget& target) = 0;
    // Releases the probe id after a successful registration.
    virtual void release() = 0;
};

std::unique_ptr<HotkeyProbe> system_hotkey_probe();

// True only when the registration failed because the combination is taken.
bool hotkey_taken(std::string_view combo, HotkeyProbe& probe);

}  // namespace veilmark::config
