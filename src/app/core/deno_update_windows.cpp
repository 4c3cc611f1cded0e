#include "app/core/deno_update.h"

namespace tavisk::deno_update {

// The Windows program is built for x86-64 alone; Windows on ARM runs it emulated.
std::string asset_name() {
    return "deno-x86_64-pc-windows-msvc.zip";
}

}  // namespace tavisk::deno_update
