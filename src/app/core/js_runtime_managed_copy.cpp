// Only until js_runtime.cpp arrives, which defines the same function: the Deno update needs the
// managed copy's place before the rest of js_runtime exists. Remove this file then.
#include "app/core/js_runtime.h"
#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

namespace tavisk::js_runtime {

std::filesystem::path managed_copy(const std::filesystem::path& data_dir) {
    return data_dir / "tools" / path_from_utf8(platform::executable_name("deno"));
}

}  // namespace tavisk::js_runtime
