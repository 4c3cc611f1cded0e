#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <spdlog/spdlog.h>
#include <string>

#include "app/utils/platform.h"

namespace tavisk {

// Returns the logger registered under name, creating it on the first call: level as given, lines
// to standard output and appended to "tavisk.log" in folder. A logger that already has
// destinations is returned untouched, so repeated calls never double a line. A log file that
// cannot be opened is skipped and the console alone is used.
std::shared_ptr<spdlog::logger> setup_logger(
    const std::string& name = "Tavisk", spdlog::level::level_enum level = spdlog::level::info,
    const std::filesystem::path& folder = platform::executable_dir());

// The application's one log, "Tavisk", beside the executable; created on first use.
const std::shared_ptr<spdlog::logger>& logger();

// The type of an error as a reader knows it ("std::runtime_error", not the compiler's mangled
// "St13runtime_error"), for the log lines that name the kind of a failure.
std::string error_type_name(const std::exception& error);

}  // namespace tavisk
