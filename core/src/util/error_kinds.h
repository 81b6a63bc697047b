// Every kind and cause code an error record can carry, for the page's contract: the kinds of the
// I/O error first, then those of the other variants in their order.
#pragma once

#include <string_view>
#include <vector>

namespace pel {

std::vector<std::string_view> app_error_kinds();

// Every cause code an error record can carry, in the order of ErrorCause.
std::vector<std::string_view> app_error_causes();

}  // namespace pel
