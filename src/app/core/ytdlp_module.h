#pragma once

#include <memory>

#include "app/core/engine.h"

namespace tavisk {

// yt-dlp's Python library in an interpreter embedded in our own process. The interpreter starts
// the first time anything asks the back end for something, never at program start-up. One
// object for the whole process.
std::shared_ptr<InProcessBackend> ytdlp_module_backend();

}  // namespace tavisk
