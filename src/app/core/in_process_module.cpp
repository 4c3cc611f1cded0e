/*
 * Stands in for a back end that lives in a separate module file, and loads that file on the first
 * call that needs it. Calls then pass straight through to the loaded back end. If loading failed,
 * available() answers false while the other forwarded calls throw LibraryError.
 */
#include "app/core/in_process_module.h"

#include <mutex>

#include "app/core/translation.h"

namespace tavisk {

namespace fs = std::filesystem;

namespace {

class ModuleBackend : public InProcessBackend {
  public:
    explicit ModuleBackend(fs::path module_file) : module_file_(std::move(module_file)) {}

    bool available() override { return loaded() != nullptr && loaded()->available(); }
    std::string version() override { return require().version(); }
    std::optional<nlohmann::json> extract_info(
        const std::string& url, bool process, const std::optional<std::vector<int>>& playlist_items,
        const std::vector<std::string>& option_args) override {
        return require().extract_info(url, process, playlist_items, option_args);
    }
    void download(const LibraryDownload& options, const LibraryHooks& hooks) override {
        require().download(options, hooks);
    }
    bool has_solver_scripts() override { return require().has_solver_scripts(); }
    // Kept until the module is loaded, so that naming it costs no interpreter.
    void import_first_from(const fs::path& library) override { first_library_ = library; }

  private:
    // Concurrent first callers wait here for a single load. A null result is final, since the flag
    // is spent and later calls return null without trying again.
    InProcessBackend* loaded() {
        std::call_once(once_, [this] {
            backend_ = open_module(module_file_);
            // Handed over before any forwarded call can reach the back end; a library named after
            // the load is stored but never passed on.
            if (backend_ != nullptr && !first_library_.empty()) {
                backend_->import_first_from(first_library_);
            }
        });
        return backend_;
    }
    InProcessBackend& require() {
        if (loaded() == nullptr) {
            throw LibraryError("ImportError", LibraryError::Category::Other,
                               tr("yt-dlp's library cannot be loaded"));
        }
        return *backend_;
    }

    fs::path module_file_;
    fs::path first_library_;
    std::once_flag once_;
    // Not owned: the module keeps its back end alive until the process ends, so nothing here
    // deletes it.
    InProcessBackend* backend_ = nullptr;
};

}  // namespace

std::shared_ptr<InProcessBackend> module_backend(const fs::path& module_file) {
    return std::make_shared<ModuleBackend>(module_file);
}

}  // namespace tavisk
