#include "app/core/deno_update.h"

namespace tavisk::deno_update {

// The publisher builds Linux programs for these two processors only.
std::string asset_name() {
#if defined(__aarch64__)
    return "deno-aarch64-unknown-linux-gnu.zip";
#else
    return "deno-x86_64-unknown-linux-gnu.zip";
#endif
}

}  // namespace tavisk::deno_update
