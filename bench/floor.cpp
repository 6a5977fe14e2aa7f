// The floor of the read loop's cost: the same line printed the same way, as
// many times as the first argument says, with no key library call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// cppcheck-suppress constParameter ; main's own signature
int main(int argc, char *argv[])
{
    const unsigned long long lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const std::uint32_t serial = 305419896;
    for (std::uint32_t i = 0; i < lines; i++)
        std::printf("Serial number: %d (%d)\n", static_cast<std::int32_t>(serial),
                    static_cast<std::int32_t>(i));
    return 0;
}
