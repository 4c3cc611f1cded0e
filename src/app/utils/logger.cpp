#include "app/utils/logger.h"

#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "app/utils/file_utils.h"
#include "app/utils/platform.h"

namespace tavisk {

namespace {

constexpr const char* LINE_PATTERN = "%Y-%m-%d %H:%M:%S - %n - %* - %v";

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

// spdlog's own level names are lower case and say "warning" as "warn".
class LevelNameFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }

    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

// The log file is one the user opens in an editor, so its lines end as the platform's text
// files do; the console takes the same lines.
std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string(platform::line_end()));
    formatter->add_flag<LevelNameFlag>('*').set_pattern(LINE_PATTERN);
    return formatter;
}

// spdlog takes a file name in the platform's own form where it is built to (wide names on
// Windows, SPDLOG_WCHAR_FILENAMES), and as UTF-8 text otherwise.
template <typename Name>
Name file_name_for_spdlog(const std::filesystem::path& path) {
    if constexpr (std::is_same_v<Name, std::filesystem::path::string_type>) {
        return path.native();
    } else {
        return path_to_utf8(path);
    }
}

std::mutex& setup_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<spdlog::logger> setup_logger(const std::string& name,
                                             spdlog::level::level_enum level,
                                             const std::filesystem::path& folder) {
    std::lock_guard lock(setup_mutex());
    std::shared_ptr<spdlog::logger> log = spdlog::get(name);
    if (log && !log->sinks().empty()) {
        return log;
    }
    if (!log) {
        log = std::make_shared<spdlog::logger>(name);
        try {
            spdlog::register_logger(log);
        } catch (const spdlog::spdlog_ex&) {
            // Registered behind our back in the meantime: that one is the logger of this name.
            return spdlog::get(name);
        }
    }
    log->set_level(level);
    log->sinks().push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    try {
        log->sinks().push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(
            file_name_for_spdlog<spdlog::filename_t>(folder / LOG_FILE_NAME), false));
    } catch (const std::exception&) {
        // An unwritable program folder must not stop the application; the console remains.
    }
    log->set_formatter(line_formatter());
    // Every line reaches the file at once, so a crash loses nothing already logged.
    log->flush_on(spdlog::level::trace);
    return log;
}

const std::shared_ptr<spdlog::logger>& logger() {
    static const std::shared_ptr<spdlog::logger> instance = setup_logger();
    return instance;
}

std::string error_type_name(const std::exception& error) {
    int status = 0;
    const char* mangled = typeid(error).name();
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace tavisk
