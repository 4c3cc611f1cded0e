#include <dlfcn.h>

#include "app/core/in_process_module.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"

namespace tavisk {

namespace fs = std::filesystem;

InProcessBackend* open_module(const fs::path& module_file) {
    // Global symbols: the interpreter's own extension modules, loaded later by the interpreter,
    // find its functions only in the global scope.
    void* module = ::dlopen(module_file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        logger()->info("The in-process yt-dlp module cannot be loaded: {}",
                       reason != nullptr ? reason : path_to_utf8(module_file));
        return nullptr;
    }
    using EntryFn = InProcessBackend* (*)();
    auto entry = reinterpret_cast<EntryFn>(::dlsym(module, "tavisk_ytdlp_backend"));
    if (entry == nullptr) {
        logger()->warn("{} is not an in-process yt-dlp module", path_to_utf8(module_file));
        return nullptr;
    }
    // The module stays loaded for the rest of the process: its interpreter is never finalized.
    return entry();
}

}  // namespace tavisk
