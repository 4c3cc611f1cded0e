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

// Loads the module file and asks it for its back end; null, with the reason logged, when either
// fails. Each platform has its own loader: in_process_module_posix.cpp, _windows.cpp.
InProcessBackend* open_module(const std::filesystem::path& module_file);

}  // namespace tavisk

// What the module exports: its one back end, alive for the rest of the process.
extern "C" tavisk::InProcessBackend* tavisk_ytdlp_backend();
