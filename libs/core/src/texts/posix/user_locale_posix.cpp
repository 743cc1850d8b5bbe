#include <cstdlib>
#include <string_view>

#include "veilmark/core/texts/texts.hpp"

namespace veilmark {

// The host stand-in for the user's locale: the POSIX locale variables in
// their order of precedence, with the code set and modifier dropped
// ("zh_TW.UTF-8" gives "zh_TW"); "C" and "POSIX" are no locale.
std::optional<std::string> user_default_locale_name() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string_view name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace veilmark
