// The settings on a POSIX system: the environment's bytes, as they are.
#include "common/setting.h"

#include <cstdlib>

namespace common {

const char *setting(const char *name)
{
    return std::getenv(name);
}

} // namespace common
