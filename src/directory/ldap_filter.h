#pragma once
#include <string>

#include "directory/directory_value.h"

namespace tavimor {

// RFC 4515 escaping of a filter assertion value: \ * ( ) and NUL become \5c \2a
// \28 \29 \00, so typed text always matches literally and never as a wildcard.
std::string escape_filter_value(const std::string& value);
// Every byte as \xx: the assertion value of a binary attribute (a GUID, a SID).
std::string escape_filter_bytes(const Bytes& bytes);

}  // namespace tavimor
