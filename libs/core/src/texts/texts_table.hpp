// The compiled-in text table behind texts.hpp.
#pragma once

#include <array>
#include <string_view>

#include "veilmark/core/texts/texts.hpp"

namespace veilmark::texts_table {

extern const std::array<std::string_view, kTextCount> kZhCN;
extern const std::array<std::string_view, kTextCount> kEn;
extern const std::array<std::string_view, kTextCount> kZhTW;

}  // namespace veilmark::texts_table
