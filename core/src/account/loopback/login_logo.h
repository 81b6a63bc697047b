// The product's logo as a 128 by 128 RGBA PNG, compiled in from core/data/logo.
#pragma once

#include <cstddef>

namespace pel {

extern const unsigned char kLoginLogoPng[];
extern const std::size_t kLoginLogoPng_size;

}  // namespace pel
