// MD5 (RFC 1321), for the one place the client protocol needs it: a password travels, and a
// taos_connect_auth login arrives, as the 32 lower-case hexadecimal digits of its MD5 digest.
#pragma once

#include <string>
#include <string_view>

namespace taosemb {

// The digest of data as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view data);

} // namespace taosemb
