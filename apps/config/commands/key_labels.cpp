/*
 * Builds the key_labels answer by asking a layout-name function about each layout-dependent key
 * and keeping only the labels that differ from the key's own name.
 */
#include "commands/key_labels.hpp"

#include "commands/key_capture_keys.hpp"

namespace veilmark::config {

json::Value key_labels(const std::function<std::optional<std::string>(std::uint16_t)>& layout_name) {
    json::Value labels = json::make_object();
    for (std::uint16_t vk : layout_label_keys()) {
        auto name = key_label(vk);
        if (!name) continue;
        // layout_name is asked only about keys that have a label of their own.
        auto label = layout_name(vk);
        if (!label || label->empty() || *label == *name) continue;
        labels.add(std::string(*name), json::Value(*label));
    }
    return labels;
}

}  // namespace veilmark::config
