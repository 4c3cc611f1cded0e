#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <spdlog/spdlog.h>
#include <string>

#include "app/utils/app_folders.h"

namespace tavisk {

inline constexpr const char* LOG_FILE_NAME = "tavisk.log";

// Returns the logger registered under name, creating it on the first call: level as given, lines
// to standard output and appended to "tavisk.log" in folder. A logger that already has
// destinations is returned untouched, so repeated calls never double a line. A log file that
// cannot be opened is skipped and the console alone is used.
std::shared_ptr<spdlog::logger> setup_logger(
    const std::string& name = "Tavisk", spdlog::level::level_enum level = spdlog::level::info,
    const std::filesystem::path& folder = app_folders().log);

// The application's one log, "Tavisk", in the log folder of the program's layout (beside the
// executable when it is portable); created on first use.
const std::shared_ptr<spdlog::logger>& logger();

// The type of an error as a reader knows it ("std::runtime_error", not the compiler's mangled
// "St13runtime_error"), for the log lines that name the kind of a failure.
std::string error_type_name(const std::exception& error);

}  // namespace tavisk
