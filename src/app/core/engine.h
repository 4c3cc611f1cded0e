#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/cancellation.h"
#include "app/core/download_backend.h"
#include "app/core/js_runtime.h"
#include "app/core/media_info.h"
#include "app/core/progress.h"
#include "app/utils/app_folders.h"
#include "app/utils/platform.h"

namespace tavisk {

class FFmpegProcessor;

// Analysis failures reach the caller as this error; its text is already the user's message.
class ExtractionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using ProgressCallback = std::function<void(const ProgressInfo&)>;
using CompleteCallback = std::function<void(const std::optional<std::string>& final_path)>;
using ErrorCallback = std::function<void(const std::string& message)>;

// One download as the engine receives it. The callbacks run on the thread that calls download.
struct DownloadRequest {
    std::string url;
    std::string output_path;  // target folder
    std::string format_spec;
    std::string media_type;  // "video" or "audio"
    std::optional<std::string> output_format;
    ProgressCallback on_progress;
    CompleteCallback on_complete;
    ErrorCallback on_error;
    bool subtitles = false;
    bool audio_only_output = false;
    std::optional<std::vector<int>> playlist_items;
    CancelEvent cancel_event;
    bool single_media = false;
    long long speed_limit = 0;  // bytes per second, 0 for none
    std::optional<std::string> filename_template;
    std::optional<std::string> audio_bitrate;
    DownloadOptions options;
};

// One progress or post-processing record of the library, as read from its hooks. A field is
// empty when the record lacked it, held None, or held a value of another type.
struct HookRecord {
    std::optional<std::string> status;
    std::optional<std::string> filename;
    std::optional<std::string> tmpfilename;
    std::optional<double> downloaded_bytes;
    std::optional<double> total_bytes;
    std::optional<double> total_bytes_estimate;
    std::optional<double> speed;
    std::optional<double> eta;
};

// What one in-process download asks of the library, in the terms of the command line's flags.
struct LibraryDownload {
    std::string url;
    std::string output_template;  // joined to the output folder, as for the command line
    std::string format_spec;
    bool single_media = false;
    long long speed_limit = 0;  // bytes per second, 0 for none
    std::optional<std::string> merge_output_format;
    bool subtitles = false;
    // The download options as the command line would give them; the library reads them with the
    // tool's own option parser, so both back ends understand them alike.
    std::vector<std::string> option_args;
    // The library's own audio extraction into this format at this quality, after the download.
    std::optional<std::string> extract_audio_format;
    std::string extract_audio_quality;
};

// The hooks of one in-process download; an empty one is not installed. A hook that throws stops
// the download with that error.
struct LibraryHooks {
    std::function<void(const HookRecord&)> on_progress;
    std::function<void(const HookRecord&)> on_postprocessor;
};

// An error raised inside the library: the kind is the name of its exception type, the category
// tells the library's own unsupported-URL, extractor and download errors from any other.
class LibraryError : public std::runtime_error {
  public:
    enum class Category { Unsupported, Extractor, Download, Other };
    LibraryError(std::string kind, Category category, const std::string& text)
        : std::runtime_error(text), kind_(std::move(kind)), category_(category) {}
    const std::string& kind() const { return kind_; }
    Category category() const { return category_; }

  private:
    std::string kind_;
    Category category_;
};

// The tool's in-process form, used only when no executable is found. Every call blocks the
// calling thread; calls from several threads run side by side.
class InProcessBackend {
  public:
    virtual ~InProcessBackend() = default;
    // Whether the library loads. The first call starts it, which takes a while, so it is asked
    // only when no executable was found.
    virtual bool available() = 0;
    virtual std::string version() = 0;
    // The library's analysis document, lazily delivered entries collected into a list; nothing
    // when it found nothing. option_args are the tool's options as the command line would give
    // them (the proxy and the cookies), read as for a download. Throws LibraryError.
    virtual std::optional<nlohmann::json> extract_info(
        const std::string& url, bool process, const std::optional<std::vector<int>>& playlist_items,
        const std::vector<std::string>& option_args) = 0;
    // Runs one download to its end. Throws LibraryError, also for an error a hook threw.
    virtual void download(const LibraryDownload& options, const LibraryHooks& hooks) = 0;
    // Has the library imported from library (the program's own copy, a zip of the package)
    // before any other; it counts only when called before the library is first started.
    virtual void import_first_from(const std::filesystem::path& /*library*/) {}
    // Whether the library can import the solver scripts (the yt_dlp_ejs package). Throws
    // LibraryError when the library does not load.
    virtual bool has_solver_scripts() { return false; }
};

// Where the tool was found: a program to run (a bare name or a full path), the in-process
// form, or nowhere.
struct EngineLocation {
    enum class Kind { None, Program, InProcess };
    Kind kind = Kind::None;
    std::string program;
};

// Drives yt-dlp: analysis of URLs into media records, and downloads with their progress and
// the conversions after them. Keeps no per-download state, so one engine serves every download
// thread at once.
class YtdlpEngine : public DownloadBackend {
  public:
    static constexpr int CONCURRENT_FRAGMENTS = 4;

    // Locates the tool once: the program's own copy in tools/ of the layout's data folder when
    // it runs, then the search path, then beside the executable, then in-process.
    explicit YtdlpEngine(const AppFolders& folders = app_folders());
    // A fixed location, for tests.
    explicit YtdlpEngine(EngineLocation location,
                         std::shared_ptr<InProcessBackend> in_process = nullptr);

    static EngineLocation _find_ytdlp(const AppFolders& folders,
                                      const std::shared_ptr<InProcessBackend>& in_process);

    bool is_available() const { return location().kind != EngineLocation::Kind::None; }
    EngineLocation location() const;
    // Runs program from the next analysis or download on; those already running keep the copy
    // they started with. The JavaScript runtime setup is dropped with the old copy, as it
    // described that copy: the window probes the new one (probe_js_setup) and sets it again.
    void use_program(const std::string& program);
    std::string version() const;

    // What the yt-dlp in use can do with a JavaScript runtime: its version, whether it knows the
    // options, and (only then) whether it carries the solver scripts, which for a program means
    // one run of its verbose header.
    js_runtime::ScriptSupport script_support() const;
    // The runtime every analysis, playlist details pass and download from now on is given
    // (js_runtime::runtime_args of it, which is nothing for a yt-dlp that does not know them);
    // those already running keep what they started with.
    void set_js_setup(const js_runtime::Setup& setup);
    std::optional<js_runtime::Setup> js_setup() const;

    // Flat analysis when process is false, full analysis when true. network: the user's options,
    // of which the proxy and the cookies are taken, as a download of the same page takes them; a
    // cookies file is read through a copy of the analysis's own. Throws ExtractionError with the
    // user's message; gives nothing only when the in-process form finds nothing.
    std::optional<MediaInfo> extract_info(
        const std::string& url, bool process = false,
        const std::optional<std::vector<int>>& playlist_items = std::nullopt,
        const DownloadOptions& network = {}) const;

    // How the full pass of a playlist ended.
    enum class DetailsEnd { Complete, Failed, TimedOut, Cancelled };
    // The full pass of a playlist, entry by entry: on_entry gets each entry's details (title,
    // duration, thumbnail, placed by its index) as the tool reports them, on the calling thread.
    // The pass has the analysis time-out as a whole; cancel stops it and the tool's whole tree.
    // network as for extract_info.
    DetailsEnd fetch_entry_details(const std::string& url,
                                   const std::function<void(const PlaylistEntry&)>& on_entry,
                                   const CancelFlag& cancel,
                                   const DownloadOptions& network = {}) const;

    static std::optional<std::string> audio_bitrate_for(
        const std::optional<std::string>& output_format, const std::string& quality_value);
    // audio_language: the code of the audio track to take; empty, or not a language code, for
    // the tool's own choice. With one, only audio of that language is taken, alone or in a
    // single file with the video: a download in another language would look like success.
    static std::string get_format_spec(const std::string& media_type,
                                       const std::string& format_name,
                                       const std::string& quality_value,
                                       const std::string& audio_language = {});
    static std::vector<std::string> _build_speed_args(long long speed_limit);

    // Runs one download to its end; true or false once the last callback has returned.
    bool download(DownloadRequest request) const;
    // The queue's entry point: the user's choice of type, format and quality turned into a
    // download request.
    bool download_with_format_conversion(
        const std::string& url, const std::string& output_path, const std::string& media_type,
        const std::string& output_format, const std::string& quality_value,
        ProgressCallback on_progress, CompleteCallback on_complete, ErrorCallback on_error,
        CancelEvent cancel_event, bool single_media = false, long long speed_limit = 0,
        const std::optional<std::string>& filename_template = std::nullopt,
        const DownloadOptions& options = {}) const override;

    void cancel_download(const CancelEvent& cancel_event) const;

    static std::optional<ProgressInfo> _parse_progress_line(std::string_view line);
    static std::string _format_error_message(std::string_view error, std::string_view url = "");
    static MediaInfo _parse_info(const nlohmann::json& document, const std::string& url);

    // The progress record for one progress-hook record; nothing for statuses other than
    // "downloading" and "finished".
    static std::optional<ProgressInfo> _progress_from_hook(const HookRecord& record);
    // The in-process back end's last resort for the final file: among the entries of folder that
    // end in "." + format (and, when a downloaded file is known, start with its name up to the
    // first "."), those modified no earlier than 2 s before start, the most recently modified;
    // current stays unless a newer match is found or it no longer exists.
    static std::optional<std::string> _find_recent_output(
        const std::filesystem::path& folder, const std::string& format,
        const std::optional<std::string>& downloaded_file, std::optional<std::string> current,
        std::filesystem::file_time_type start);

    // Test seams: a shorter analysis time-out or output limit, and another FFmpeg processor than
    // the shared one.
    void set_analysis_timeout(std::chrono::milliseconds timeout) { analysis_timeout_ = timeout; }
    void set_analysis_output_limit(std::size_t bytes) { analysis_output_limit_ = bytes; }
    void set_ffmpeg(const FFmpegProcessor* ffmpeg) { ffmpeg_ = ffmpeg; }

  private:
    // The copy one run uses and the runtime options that go with it, taken together, so that a
    // run never pairs a new copy with the options meant for the old one.
    struct Invocation {
        EngineLocation location;
        std::vector<std::string> runtime_args;
    };
    Invocation invocation() const;
    std::string version_of(const EngineLocation& where) const;

    MediaInfo _extract_info_cli(const std::string& url, bool process,
                                const std::optional<std::vector<int>>& playlist_items,
                                const DownloadOptions& network, const Invocation& run) const;
    std::optional<MediaInfo> _extract_info_module(
        const std::string& url, bool process, const std::optional<std::vector<int>>& playlist_items,
        const DownloadOptions& network, const Invocation& run) const;
    // options: the option arguments, made once for the download and any second run, so the log
    // notes each left-out option once.
    bool _download_cli(const DownloadRequest& request, const std::string& program,
                       const std::string& output_template,
                       const std::vector<std::string>& options) const;
    bool _download_module(const DownloadRequest& request, const std::filesystem::path& folder,
                          const std::string& name_template,
                          const std::vector<std::string>& option_args) const;

    // The log texts that tell the two runners' conversion steps apart.
    struct ConversionTexts {
        const char* audio_kept;    // format, target, source
        const char* converting;    // from, to, source, target
        const char* video_done;    // target
        const char* video_failed;  // from, to, FFmpeg available, source
        // Whether a failed video conversion sends a "finished" record for the kept source.
        bool report_kept_video;
    };
    static const ConversionTexts CLI_TEXTS;
    static const ConversionTexts MODULE_TEXTS;
    // The conversions after the tool has finished; each may replace the final-file candidate.
    // fallback runs when FFmpeg did not convert the audio and says whether the tool did.
    void _convert_audio(const DownloadRequest& request, std::optional<std::string>& candidate,
                        const std::function<bool()>& fallback, const ConversionTexts& texts) const;
    void _convert_video(const DownloadRequest& request, std::optional<std::string>& candidate,
                        const ConversionTexts& texts) const;
    const FFmpegProcessor& ffmpeg() const;

    mutable std::mutex location_mutex_;
    EngineLocation location_;
    std::optional<js_runtime::Setup> js_setup_;  // guarded by location_mutex_
    std::shared_ptr<InProcessBackend> in_process_;
    std::chrono::milliseconds analysis_timeout_{std::chrono::seconds(60)};
    // An analysis document larger than this is not a document but a runaway tool.
    std::size_t analysis_output_limit_ = std::size_t{256} << 20;
    const FFmpegProcessor* ffmpeg_ = nullptr;
};

// The in-process form of the tool, when this build carries one and it loads; null otherwise.
std::shared_ptr<InProcessBackend> load_in_process_backend();

// The runtime setup for the yt-dlp engine uses: its script support and, only when it knows the
// runtime options, the runtime find_runtime finds (the program's own Deno in data_dir's tools/
// first). For a yt-dlp that does not know them no runtime is looked for or run. find as for
// find_runtime.
js_runtime::Setup probe_js_setup(const YtdlpEngine& engine, const std::filesystem::path& data_dir,
                                 const js_runtime::Finder& find = {});

}  // namespace tavisk
