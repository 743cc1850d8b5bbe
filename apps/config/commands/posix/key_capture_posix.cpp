// Host stand-in: there is no keyboard to capture.
#include "commands/key_capture.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

// Holds nothing, because no capture ever becomes active here.
struct CaptureState::Active {};

CaptureState::CaptureState() = default;
CaptureState::~CaptureState() = default;

// Every start fails with the localized keyboard_not_exclusive text and ignores both arguments.
std::expected<void, std::string> CaptureState::start(std::uint32_t, CaptureEmit) {
    return std::unexpected(std::string(i18n_text(text_id::keyboard_not_exclusive)));
}

bool CaptureState::log_capture_diagnostics() { return false; }

void CaptureState::stop() {}

}  // namespace veilmark::config
