// tq_test: reads the first key's serial number back to back, one numbered
// line per read, until a read fails; then closes the key and releases the
// key library. Each failed library call is reported on standard error, and
// the run always goes on to the steps that still apply.
#include <cstdint>
#include <cstdio>

#include "tqcore/tqcore.h"

int main(int /*argc*/, char * /*argv*/[])
{
    TQ_KEY *key = nullptr;
    std::uint32_t serial = 0;
    std::uint32_t i = 0;

    if (tq_init() == 0)
        std::fputs("tq_init failed\n", stderr);

    key = tq_open_first_key();
    if (key == nullptr) {
        std::fputs("tq_open_first_key failed\n", stderr);
        goto out2;
    }

    for (;;) {
        if (tq_get_serial(key, 0, 0, &serial) == 0) {
            std::fputs("tq_get_serial failed\n", stderr);
            goto out1;
        }
        // Both numbers are shown as the signed value of their 32 bits.
        std::printf("Serial number: %d (%d)\n", static_cast<std::int32_t>(serial),
                    static_cast<std::int32_t>(i));
        i++;
    }

out1:
    if (tq_close_key(key) == 0)
        std::fputs("tq_close_key failed\n", stderr);

out2:
    if (tq_release() == 0)
        std::fputs("tq_release failed\n", stderr);

    // The lines go out in full buffers, so a failed write (standard output
    // closed, device full) may only show here; without this check it would
    // be lost unseen at exit.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        std::fputs("write to standard output failed\n", stderr);

    return 0;
}
