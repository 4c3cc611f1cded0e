// The program's own FFmpeg operations (the core's FFmpegProcessor, AudioNormalizer and
// MetadataEditor) on files that a test made, with the ffmpeg.exe and ffprobe.exe of one folder,
// so that the test can check what they wrote with tools of its own; and the tools themselves
// with argument lists of the test's, through the program's child-process runner, as yt-dlp.exe
// starts them. One process runs every job, since Wine starts a program slowly.
//
// Usage: tavisk_media_jobs TOOLS_FOLDER JOBS.json RESULTS.json
// JOBS.json holds a list of jobs, each an object with an "operation" and its arguments (paths in
// UTF-8):
//   convert_audio, extract_audio: input, output, format, bitrate (optional)
//   convert_video: input, output, format
//   merge: audio, video, output
//   normalize: input, output, target (LUFS)
//   write_metadata: file, tags (an object of text)
//   media_info: file
//   run: program ("ffmpeg" or "ffprobe"), arguments (a list of text)
// RESULTS.json gets {"ffmpeg": the ffmpeg the operations located, "ffprobe": the ffprobe,
// "results": one object per job, {"ok": what the operation returned, "info": the document of a
// media_info; for a run, "exit_code", "stdout" and "stderr"}}. The log (each job's start, and
// whatever the operations write) goes to standard output and to tavisk.log beside RESULTS.json.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/ffmpeg.h"
#include "app/core/metadata.h"
#include "app/core/normalization.h"
#include "app/utils/file_utils.h"
#include "app/utils/logger.h"
#include "app/utils/process_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tavisk;
using namespace std::chrono_literals;

constexpr auto RUN_TIMEOUT = 120s;

fs::path path_of(const json& job, const char* key) {
    return path_from_utf8(job.at(key).get<std::string>());
}

json run_job(const json& job, const FFmpegProcessor& processor, const AudioNormalizer& normalizer,
             const MetadataEditor& editor) {
    const std::string operation = job.at("operation").get<std::string>();
    json result = {{"ok", false}};
    if (operation == "convert_audio" || operation == "extract_audio") {
        std::optional<std::string> bitrate;
        if (job.contains("bitrate")) {
            bitrate = job.at("bitrate").get<std::string>();
        }
        const auto convert = operation == "convert_audio" ? &FFmpegProcessor::convert_audio
                                                          : &FFmpegProcessor::extract_audio;
        result["ok"] = (processor.*convert)(path_of(job, "input"), path_of(job, "output"),
                                            job.at("format").get<std::string>(), bitrate);
    } else if (operation == "convert_video") {
        result["ok"] = processor.convert_video(path_of(job, "input"), path_of(job, "output"),
                                               job.at("format").get<std::string>());
    } else if (operation == "merge") {
        result["ok"] = processor.merge_audio_video(path_of(job, "audio"), path_of(job, "video"),
                                                   path_of(job, "output"));
    } else if (operation == "normalize") {
        result["ok"] = normalizer.normalize(path_of(job, "input"), path_of(job, "output"),
                                            job.at("target").get<int>());
    } else if (operation == "write_metadata") {
        Metadata tags;
        for (const auto& [key, value] : job.at("tags").items()) {
            tags[key] = value.get<std::string>();
        }
        result["ok"] = editor.write_metadata(path_of(job, "file"), tags);
    } else if (operation == "media_info") {
        const auto info = processor.get_media_info(path_of(job, "file"));
        result["ok"] = info.has_value();
        if (info) {
            result["info"] = *info;
        }
    } else if (operation == "run") {
        const std::string program = job.at("program").get<std::string>();
        std::vector<std::string> argv = {
            (program == "ffprobe" ? processor.ffprobe_path() : processor.ffmpeg_path())
                .value_or(program)};
        for (const auto& argument : job.at("arguments")) {
            argv.push_back(argument.get<std::string>());
        }
        const auto ran = run_process(argv, RUN_TIMEOUT);
        result = {{"ok", ran.started && !ran.timed_out && ran.exit_code == 0},
                  {"exit_code", ran.exit_code},
                  {"stdout", ran.std_out},
                  {"stderr", ran.started ? ran.std_err : ran.error}};
    } else {
        throw std::runtime_error("unknown operation " + operation);
    }
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: tavisk_media_jobs TOOLS_FOLDER JOBS.json RESULTS.json\n", stderr);
        return 2;
    }
    const fs::path tools = argv[1];
    const fs::path results_file = argv[3];
    try {
        setup_logger("Tavisk", spdlog::level::info, results_file.parent_path());
        std::ifstream jobs_stream(fs::path(argv[2]), std::ios::binary);
        const json jobs = json::parse(std::string(std::istreambuf_iterator<char>(jobs_stream), {}));

        const FFmpegProcessor processor(tools);
        const AudioNormalizer normalizer(tools);
        const MetadataEditor editor(tools);
        json document = {{"ffmpeg", processor.ffmpeg_path().value_or("")},
                         {"ffprobe", processor.ffprobe_path().value_or("")},
                         {"results", json::array()}};
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            logger()->info("job {}: {}", i, jobs[i].dump());
            document["results"].push_back(run_job(jobs[i], processor, normalizer, editor));
        }
        std::ofstream(results_file, std::ios::binary)
            << document.dump(1, ' ', false, json::error_handler_t::replace);
        logger()->flush();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavisk_media_jobs: %s\n", e.what());
        return 1;
    }
}
