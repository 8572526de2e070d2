#include "failure.h"

#include <string.h>

namespace mfixdb {

std::string ErrnoText(int error) {
  // The GNU strerror_r: safe from any thread (the pool's workers and the
  // server's fail at once), its text maybe not in `buffer`.
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace mfixdb
