/*
 * Copies strerror's text, which a later call may overwrite.
 */
#include "failure.h"

#include <cstring>

namespace mfixdb {

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace mfixdb
