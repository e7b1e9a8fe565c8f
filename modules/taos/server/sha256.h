// SHA-256, used to keep user passwords as salted digests rather than in the clear.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace taosemb {

std::array<uint8_t, 32> sha256(std::string_view data);

} // namespace taosemb
