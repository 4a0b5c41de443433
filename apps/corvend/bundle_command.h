#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend bundle pack DIR -o FILE [--name NAME]` and `corvend bundle list FILE`.
int BundleMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
