#include "app/core/ytdlp_module.h"

#include <mutex>
#include <pybind11/embed.h>
#include <string>

#include "app/core/in_process_module.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"

namespace tavisk {

namespace py = pybind11;

namespace {

// The interpreter, started once. It is never finalized: worker threads may still be inside the
// library when the program exits, and finalizing under them would crash the exit.
class Interpreter {
  public:
    static Interpreter& instance() {
        static Interpreter interpreter;
        return interpreter;
    }

    void import_first_from(const std::string& library) {
        const std::lock_guard lock(first_mutex_);
        first_library_ = library;
    }

    // Starts the interpreter and imports the library on the first call; whether it imported.
    bool loaded() {
        std::call_once(once_, [this] { start(); });
        return loaded_;
    }

  private:
    void start() {
        if (Py_IsInitialized() != 0) {
            logger()->warn("An interpreter already runs in this process; yt-dlp stays unused");
            return;
        }
        // File names and titles in UTF-8 whatever the locale, as for the program (PYTHONUTF8):
        // under the C locale the library would otherwise mangle every non-ASCII name.
        PyPreConfig preconfig;
        PyPreConfig_InitPythonConfig(&preconfig);
        preconfig.utf8_mode = 1;
        // The process's locale belongs to the application and its toolkit.
        preconfig.configure_locale = 0;
        preconfig.coerce_c_locale = 0;
        if (PyStatus_Exception(Py_PreInitialize(&preconfig)) != 0) {
            logger()->warn("The Python interpreter cannot be prepared; yt-dlp stays unused");
            return;
        }
        // No Python signal handlers: the application owns SIGINT.
        py::initialize_interpreter(false);
        // pybind11 makes its per-interpreter state on first use. Made later, by the first of
        // several workers taking the interpreter's lock at once, it would keep a thread state
        // that is already freed; made here it is made once, under the lock.
        py::detail::get_internals();
        try {
            std::string first;
            {
                const std::lock_guard lock(first_mutex_);
                first = first_library_;
            }
            if (!first.empty()) {
                // The program's own copy is a zip application, whose archive holds the package:
                // imported from there it comes before the system's older library.
                py::module_::import("sys").attr("path").attr("insert")(0, first);
            }
            py::module_::import("yt_dlp");
            loaded_ = true;
        } catch (const py::error_already_set& e) {
            logger()->info("yt-dlp's library cannot be loaded: {}", e.what());
        }
        // Hand the interpreter's lock back for good, so that worker threads can take it.
        PyEval_SaveThread();
    }

    std::once_flag once_;
    bool loaded_ = false;
    std::mutex first_mutex_;
    std::string first_library_;
};

LibraryError::Category category_of(const py::error_already_set& error) {
    try {
        const py::module_ utils = py::module_::import("yt_dlp.utils");
        // The unsupported-URL error is a kind of extractor error, so it is asked first.
        if (error.matches(utils.attr("UnsupportedError"))) {
            return LibraryError::Category::Unsupported;
        }
        if (error.matches(utils.attr("ExtractorError"))) {
            return LibraryError::Category::Extractor;
        }
        if (error.matches(utils.attr("DownloadError"))) {
            return LibraryError::Category::Download;
        }
    } catch (const py::error_already_set&) {
    }
    return LibraryError::Category::Other;
}

// The Python error as ours, read while the interpreter's lock is held.
LibraryError library_error(const py::error_already_set& error) {
    std::string kind = "Exception";
    std::string text;
    try {
        kind = py::str(error.type().attr("__name__"));
        text = py::str(error.value());
    } catch (const py::error_already_set&) {
        text = error.what();
    }
    return LibraryError(kind, category_of(error), text);
}

// A text of the library (a path, most of all) as the bytes the file system knows it by.
std::optional<std::string> text_field(const py::dict& record, const char* key) {
    const py::object value = record.attr("get")(key);
    if (!py::isinstance<py::str>(value)) {
        return std::nullopt;
    }
    return value.attr("encode")("utf-8", "surrogateescape").cast<std::string>();
}

std::optional<double> number_field(const py::dict& record, const char* key) {
    const py::object value = record.attr("get")(key);
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
        return std::nullopt;
    }
    return value.cast<double>();
}

HookRecord read_record(const py::object& object) {
    HookRecord record;
    if (!py::isinstance<py::dict>(object)) {
        return record;
    }
    const auto dict = object.cast<py::dict>();
    record.status = text_field(dict, "status");
    record.filename = text_field(dict, "filename");
    record.tmpfilename = text_field(dict, "tmpfilename");
    record.downloaded_bytes = number_field(dict, "downloaded_bytes");
    record.total_bytes = number_field(dict, "total_bytes");
    record.total_bytes_estimate = number_field(dict, "total_bytes_estimate");
    record.speed = number_field(dict, "speed");
    record.eta = number_field(dict, "eta");
    // The post-processors name their result in the record of the media, not in their own.
    if (!record.filename) {
        const py::object info = dict.attr("get")("info_dict");
        if (py::isinstance<py::dict>(info)) {
            record.filename = text_field(info.cast<py::dict>(), "filepath");
        }
    }
    return record;
}

// A hook for the library. Our side runs without the interpreter's lock, so that a callback
// that waits for one of our locks can never hold up a thread that waits for the interpreter.
py::cpp_function make_hook(const std::function<void(const HookRecord&)>& hook) {
    return py::cpp_function([&hook](const py::object& object) {
        const HookRecord record = read_record(object);
        py::gil_scoped_release unlocked;
        hook(record);
    });
}

std::string joined(const std::vector<int>& numbers) {
    std::string text;
    for (const int number : numbers) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(number);
    }
    return text;
}

// The library's parameters for options written as the command line's: the tool's own parser
// reads them, so both back ends understand them alike. Only what differs from no options at all
// is taken.
py::dict parsed_options(const std::vector<std::string>& option_args) {
    py::dict chosen_only;
    if (option_args.empty()) {
        return chosen_only;
    }
    const py::module_ library = py::module_::import("yt_dlp");
    py::list argv;
    for (const auto& argument : option_args) {
        argv.append(argument);
    }
    const py::dict chosen = library.attr("parse_options")(argv).attr("ydl_opts").cast<py::dict>();
    const py::dict plain =
        library.attr("parse_options")(py::list()).attr("ydl_opts").cast<py::dict>();
    for (const auto& [key, handle] : chosen) {
        const py::object value = py::reinterpret_borrow<py::object>(handle);
        if (plain.contains(key) && py::object(plain[key]).equal(value)) {
            continue;
        }
        chosen_only[key] = value;
    }
    return chosen_only;
}

py::dict download_options(const LibraryDownload& options, const LibraryHooks& hooks) {
    py::dict params;
    params["format"] = options.format_spec;
    params["outtmpl"] = options.output_template;
    params["noplaylist"] = options.single_media;
    params["concurrent_fragment_downloads"] = YtdlpEngine::CONCURRENT_FRAGMENTS;
    // As the program is run (--no-warnings): the hooks carry the progress, and the library's own
    // lines would go to our standard output, a terminal's when one started us.
    params["quiet"] = true;
    params["noprogress"] = true;
    params["no_warnings"] = true;
    if (options.speed_limit > 0) {
        params["ratelimit"] = options.speed_limit;
    }
    if (options.merge_output_format) {
        params["merge_output_format"] = *options.merge_output_format;
    }
    if (options.subtitles) {
        params["writesubtitles"] = true;
        params["writeautomaticsub"] = true;
        params["subtitleslangs"] = py::make_tuple("en");
    }
    py::list postprocessors;
    for (const auto& [key, handle] : parsed_options(options.option_args)) {
        const py::object value = py::reinterpret_borrow<py::object>(handle);
        const std::string name = py::str(key);
        if (name == "postprocessors") {
            for (const auto& processor : value) {
                postprocessors.append(processor);
            }
        } else if (name == "outtmpl") {
            // Extra templates (a chapter's file, a playlist's cover); ours stays the default.
            py::dict templates = py::dict(value);
            templates["default"] = options.output_template;
            params["outtmpl"] = templates;
        } else {
            params[key] = value;
        }
    }
    if (options.extract_audio_format) {
        py::dict extract;
        extract["key"] = "FFmpegExtractAudio";
        extract["preferredcodec"] = *options.extract_audio_format;
        extract["preferredquality"] = options.extract_audio_quality;
        // Extraction comes before the post-processors that tag or embed into the result.
        postprocessors.insert(0, extract);
    }
    if (!postprocessors.empty()) {
        params["postprocessors"] = py::tuple(postprocessors);
    }
    if (hooks.on_progress) {
        params["progress_hooks"] = py::make_tuple(make_hook(hooks.on_progress));
    }
    if (hooks.on_postprocessor) {
        params["postprocessor_hooks"] = py::make_tuple(make_hook(hooks.on_postprocessor));
    }
    return params;
}

// Runs body on a YoutubeDL object made from params, entered and left as a context manager, as
// the library asks of its users.
template <typename Body>
auto with_library(const py::dict& params, Body body) {
    const py::object ydl = py::module_::import("yt_dlp").attr("YoutubeDL")(params);
    ydl.attr("__enter__")();
    try {
        auto result = body(ydl);
        ydl.attr("__exit__")(py::none(), py::none(), py::none());
        return result;
    } catch (...) {
        try {
            ydl.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (const py::error_already_set&) {
        }
        throw;
    }
}

class YtdlpModuleBackend : public InProcessBackend {
  public:
    bool available() override { return Interpreter::instance().loaded(); }
    void import_first_from(const std::filesystem::path& library) override {
        Interpreter::instance().import_first_from(path_to_utf8(library));
    }

    std::string version() override {
        require();
        py::gil_scoped_acquire gil;
        try {
            return py::str(py::module_::import("yt_dlp.version").attr("__version__"));
        } catch (const py::error_already_set& e) {
            throw library_error(e);
        }
    }

    std::optional<nlohmann::json> extract_info(
        const std::string& url, bool process, const std::optional<std::vector<int>>& playlist_items,
        const std::vector<std::string>& option_args) override {
        require();
        py::gil_scoped_acquire gil;
        try {
            // The proxy and the cookies, as a download of the same page is given them.
            py::dict params = parsed_options(option_args);
            params["quiet"] = true;
            params["no_warnings"] = true;
            params["simulate"] = true;
            params["skip_download"] = true;
            if (!process) {
                params["extract_flat"] = "in_playlist";
            }
            if (playlist_items) {
                params["playlist_items"] = joined(*playlist_items);
            }
            const std::string text = with_library(params, [&](const py::object& ydl) {
                py::object info = ydl.attr("extract_info")(url, py::arg("download") = false);
                if (info.is_none()) {
                    return std::string();
                }
                collect_entries(info);
                return py::module_::import("json")
                    .attr("dumps")(ydl.attr("sanitize_info")(info))
                    .cast<std::string>();
            });
            if (text.empty()) {
                return std::nullopt;
            }
            return nlohmann::json::parse(text);
        } catch (const py::error_already_set& e) {
            throw library_error(e);
        }
    }

    void download(const LibraryDownload& options, const LibraryHooks& hooks) override {
        require();
        py::gil_scoped_acquire gil;
        try {
            with_library(download_options(options, hooks), [&](const py::object& ydl) {
                return ydl.attr("download")(py::make_tuple(options.url));
            });
        } catch (const py::error_already_set& e) {
            throw library_error(e);
        }
    }

    // Looked for as the library itself would import them, from the program's own copy first
    // when there is one; nothing is imported here.
    bool has_solver_scripts() override {
        require();
        py::gil_scoped_acquire gil;
        try {
            return !py::module_::import("importlib.util").attr("find_spec")("yt_dlp_ejs").is_none();
        } catch (const py::error_already_set& e) {
            throw library_error(e);
        }
    }

  private:
    static void require() {
        if (!Interpreter::instance().loaded()) {
            throw LibraryError("ImportError", LibraryError::Category::Other,
                               "yt-dlp's library cannot be loaded");
        }
    }

    // A playlist may hand its entries over one at a time; the document needs them all.
    static void collect_entries(py::object& info) {
        if (!py::isinstance<py::dict>(info)) {
            return;
        }
        auto dict = info.cast<py::dict>();
        const py::object entries = dict.attr("get")("entries");
        if (!entries.is_none() && !py::isinstance<py::list>(entries)) {
            dict["entries"] = py::list(entries);
        }
    }
};

}  // namespace

std::shared_ptr<InProcessBackend> ytdlp_module_backend() {
    static const auto backend = std::make_shared<YtdlpModuleBackend>();
    return backend;
}

}  // namespace tavisk

extern "C" tavisk::InProcessBackend* tavisk_ytdlp_backend() {
    return tavisk::ytdlp_module_backend().get();
}
