// The two documents that the save-race helpers write: distinct, already in
// their loaded (normalised) form, and large enough that a torn write shows.
#pragma once

#include <string>

#include "veilmark/common/config.hpp"

namespace veilmark::race {

inline Config document(const std::string& label) {
    Config config = Config::section_default();
    config.app_version = label;
    const int rules = label == "first" ? 50 : 400;
    for (int i = 0; i < rules; ++i) {
        ProcessRule rule;
        rule.process = label + "-" + std::to_string(i) + ".exe";
        rule.path = "C:\\Program Files\\" + label + "\\" + std::to_string(i) + ".exe";
        config.process_rules.push_back(rule);
    }
    return config;
}

}  // namespace veilmark::race
