#pragma once

#include <filesystem>
#include <memory>

#include "app/core/engine.h"

namespace tavisk {

// The in-process back end kept in a module file of its own (beside the executable) and loaded
// the first time anything asks it whether it is available, so that a program that finds the
// yt-dlp executable never loads the interpreter at all. The module names its back end through
// the C function below.
std::shared_ptr<InProcessBackend> module_backend(const std::filesystem::path& module_file);

}  // namespace tavisk

// What the module exports: its one back end, alive for the rest of the process.
extern "C" tavisk::InProcessBackend* tavisk_ytdlp_backend();
