#include <windows.h>

#include "app/core/in_process_module.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/windows_text.h"

namespace tavisk {

namespace fs = std::filesystem;

InProcessBackend* open_module(const fs::path& module_file) {
    HMODULE module = ::LoadLibraryW(module_file.c_str());
    if (module == nullptr) {
        const DWORD error = ::GetLastError();
        logger()->info("The in-process yt-dlp module cannot be loaded: {} ({})",
                       path_to_utf8(module_file), platform::windows_error_text(error));
        return nullptr;
    }
    using EntryFn = InProcessBackend* (*)();
    // By way of void*: FARPROC is a function of another type, which -Wcast-function-type flags.
    auto entry = reinterpret_cast<EntryFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "tavisk_ytdlp_backend")));
    if (entry == nullptr) {
        logger()->warn("{} is not an in-process yt-dlp module", path_to_utf8(module_file));
        return nullptr;
    }
    // The module stays loaded for the rest of the process: its interpreter is never finalized.
    return entry();
}

}  // namespace tavisk
