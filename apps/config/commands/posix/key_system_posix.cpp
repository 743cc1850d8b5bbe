// Host stand-ins: no keyboard layout, no system hotkeys.
#include "commands/hotkey_probe.hpp"
#include "commands/key_labels.hpp"

namespace veilmark::config {
namespace {

class NoHotkeyProbe final : public HotkeyProbe {
public:
    Outcome try_register(const HotkeyProbeTarget&) override { return Outcome::Failed; }
    void release() override {}
};

}  // namespace

std::optional<std::string> layout_key_name(std::uint16_t) { return std::nullopt; }

std::unique_ptr<HotkeyProbe> system_hotkey_probe() { return std::make_unique<NoHotkeyProbe>(); }

}  // namespace veilmark::config
