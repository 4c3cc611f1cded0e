#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/cancellation.h"
#include "app/core/download_options.h"
#include "app/core/progress.h"

namespace tavisk {

// What the download queue needs of the engine: one download run to its end on the calling
// thread. Tests hand the queue a scripted stand-in through this interface.
class DownloadBackend {
  public:
    virtual ~DownloadBackend() = default;

    virtual bool download_with_format_conversion(
        const std::string& url, const std::string& output_path, const std::string& media_type,
        const std::string& output_format, const std::string& quality_value,
        std::function<void(const ProgressInfo&)> on_progress,
        std::function<void(const std::optional<std::string>& final_path)> on_complete,
        std::function<void(const std::string& message)> on_error, CancelEvent cancel_event,
        bool single_media = false, long long speed_limit = 0,
        const std::optional<std::string>& filename_template = std::nullopt,
        const DownloadOptions& options = {}) const = 0;
};

}  // namespace tavisk
