#!/usr/bin/env python3
"""The zip's ffmpeg.exe and ffprobe.exe under Wine, doing what the program and yt-dlp ask of them.

Makes small media with the Linux ffmpeg, in each container sites serve, in a folder whose name
has letters outside ASCII. Then, with the Windows tools:
- the program's own operations (tavisk_media_jobs calls the core's FFmpegProcessor,
  AudioNormalizer and MetadataEditor): every source to MP3, one source to each audio format the
  program offers, the video conversions (remux first, encoding when that fails), the merge,
  the two-pass loudness normalisation, tags in each container, and ffprobe's JSON report;
- the ffmpeg commands of the yt-dlp postprocessors the program turns on, laid out as yt-dlp
  lays them out: merging, covers into MP3, M4A and MKV, a WebP cover converted, chapters and
  subtitles embedded, subtitles converted, a cut through the concat demuxer, key frames at cuts,
  and HLS fetched from this test (127.0.0.1): over HTTP whole and as a section, and encrypted
  (AES-128) over HTTPS, through Windows' own TLS (Schannel; ffmpeg checks no certificate unless
  told to, as yt-dlp does not tell it).
The commands run through the program's child-process runner too, as yt-dlp.exe starts ffmpeg on
Windows, all in one Wine process, since Wine starts a program slowly. Every result is checked
with the Linux ffprobe and ffmpeg (ebur128 for the loudness). Also: the folder's programs need no
DLL that Windows lacks, ffmpeg's configuration names no folder of the build machine, and
licenses/SOURCES.txt names the source packages whose licences lie beside it.

Usage: ffmpeg_tools_test.py TOOLS_FOLDER MEDIA_JOBS.exe
Environment: WINEPREFIX and the rest of Wine's settings.
"""
import functools
import http.server
import json
import math
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

WINE = "/usr/lib/wine/wine64"
OBJDUMP = "x86_64-w64-mingw32-objdump"
SECONDS = 2.0
TONE = ["-f", "lavfi", "-i", f"sine=frequency=440:duration={SECONDS}:sample_rate=48000"]
PICTURE = ["-f", "lavfi", "-i", f"testsrc=duration={SECONDS}:size=160x120:rate=10"]
# A quiet tone, far from every target, for the normalisation.
QUIET = ["-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=48000",
         "-af", "volume=-30dB"]
MP4_FAMILY = "mov,mp4,m4a,3gp,3g2,mj2"
MATROSKA = "matroska,webm"

# What the Linux ffmpeg makes: the name (its extension says the container), its inputs and the
# codecs, as sites serve them.
SOURCES = {
    "video.mp4": PICTURE + TONE + ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "video.webm": PICTURE + TONE + ["-c:v", "libvpx-vp9", "-c:a", "libopus"],
    "vp8.webm": PICTURE + TONE + ["-c:v", "libvpx", "-c:a", "libvorbis"],
    "hevc.mkv": PICTURE + TONE + ["-c:v", "libx265", "-x265-params", "log-level=error",
                                  "-c:a", "flac"],
    "video.mov": PICTURE + TONE + ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "segment.ts": PICTURE + TONE + ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "video-only.mp4": PICTURE + ["-c:v", "libx264", "-pix_fmt", "yuv420p"],
    "audio.m4a": TONE + ["-c:a", "aac"],
    "audio.mp3": TONE + ["-c:a", "libmp3lame"],
    "audio.ogg": TONE + ["-c:a", "libvorbis"],
    "audio.opus": TONE + ["-c:a", "libopus"],
    "audio.flac": TONE + ["-c:a", "flac"],
    "audio.wav": TONE + ["-c:a", "pcm_s16le"],
    "audio.aac": TONE + ["-c:a", "aac"],
    "quiet.mp3": QUIET + ["-c:a", "libmp3lame"],
    "quiet.flac": QUIET + ["-c:a", "flac"],
    "quiet.m4a": QUIET + ["-c:a", "aac"],
    "cover.png": ["-f", "lavfi", "-i", "testsrc=size=96x96", "-frames:v", "1"],
    "cover.jpg": ["-f", "lavfi", "-i", "testsrc=size=96x96", "-frames:v", "1"],
    "cover.webp": ["-f", "lavfi", "-i", "testsrc=size=96x96", "-frames:v", "1"],
}
AUDIO_SOURCES = [name for name in SOURCES if not name.startswith(("video-only", "cover", "quiet"))]

# The program's conversions: (source, operation, format, bit rate, container, codecs). Every
# source to MP3; each audio format from another source's codec, at the bit rates the quality
# menu gives (320k for a mono tone is more than libvorbis and libopus take, so the program asks
# them again otherwise); the video conversions, which copy where the container takes the codecs
# and encode where it does not.
CONVERSIONS = [
    *[(name, "extract_audio", "mp3", "192k", "mp3", ["mp3"]) for name in AUDIO_SOURCES],
    ("audio.flac", "convert_audio", "wav", None, "wav", ["pcm_s16le"]),
    ("audio.wav", "convert_audio", "flac", None, "flac", ["flac"]),
    ("audio.ogg", "convert_audio", "aac", "256k", "aac", ["aac"]),
    ("audio.opus", "convert_audio", "m4a", "128k", MP4_FAMILY, ["aac"]),
    ("audio.m4a", "convert_audio", "opus", "320k", "ogg", ["opus"]),
    ("audio.mp3", "convert_audio", "ogg", "320k", "ogg", ["vorbis"]),
    ("video.mp4", "extract_audio", "m4a", "192k", MP4_FAMILY, ["aac"]),
    ("video.mp4", "convert_video", "mkv", None, MATROSKA, ["h264", "aac"]),
    ("video.mp4", "convert_video", "mov", None, MP4_FAMILY, ["h264", "aac"]),
    ("video.mp4", "convert_video", "webm", None, MATROSKA, ["vp9", "opus"]),
    ("video.webm", "convert_video", "mp4", None, MP4_FAMILY, ["vp9", "opus"]),
    ("vp8.webm", "convert_video", "mp4", None, MP4_FAMILY, ["h264", "aac"]),
    ("hevc.mkv", "convert_video", "webm", None, MATROSKA, ["vp9", "opus"]),
    ("hevc.mkv", "convert_video", "mov", None, MP4_FAMILY, ["h264", "aac"]),
    ("segment.ts", "convert_video", "mp4", None, MP4_FAMILY, ["h264", "aac"]),
    ("video.mov", "convert_video", "mkv", None, MATROSKA, ["h264", "aac"]),
]
# The loudness normalisation: (source, target LUFS, container, codec); the sample rate stays the
# source's.
NORMALISATIONS = [
    ("quiet.mp3", -16, "mp3", "mp3"),
    ("quiet.flac", -23, "flac", "flac"),
    ("quiet.m4a", -14, MP4_FAMILY, "aac"),
]
LOUDNESS_TOLERANCE = 1.0
# The containers of the metadata editor whose tags read back (ADTS has no place for them).
TAGGED = ["audio.mp3", "audio.flac", "audio.m4a", "audio.ogg", "audio.opus", "hevc.mkv",
          "video.mp4"]
TAGS = {"title": "Café: Ünïcödé ☕", "artist": "Björk & Sigur Rós"}

CHAPTERS = """;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Intro \\= start
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Ünïcödé
"""
SUBTITLES_SRT = "1\n00:00:00,500 --> 00:00:01,500\nHello Ünïcödé\n"
SUBTITLES_VTT = "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello Ünïcödé\n"


def ytdlp_runs(url, secure_url, media):
    """yt-dlp's ffmpeg commands: (what, [(input, its options)], output, options, check)."""
    copy = ["-map", "0", "-dn", "-ignore_unknown", "-c", "copy"]
    return [
        ("merge of video and audio into MP4", [("video-only.mp4", []), ("audio.m4a", [])],
         "merged.mp4", ["-c", "copy", "-map", "0:v:0", "-map", "1:a:0"],
         expect(MP4_FAMILY, ["h264", "aac"])),
        ("merge into WebM", [("video.webm", []), ("audio.opus", [])], "merged.webm",
         ["-c", "copy", "-map", "0:v:0", "-map", "1:a:0"], expect(MATROSKA, ["vp9", "opus"])),
        ("cover into MP3", [("audio.mp3", []), ("cover.jpg", [])], "covered.mp3",
         ["-c", "copy", "-map", "0:0", "-map", "1:0", "-write_id3v1", "1", "-id3v2_version", "3",
          "-metadata:s:v", 'title="Album cover"', "-metadata:s:v", "comment=Cover (front)"],
         expect("mp3", ["mp3", "mjpeg"], cover=True)),
        ("cover into M4A", [("audio.m4a", []), ("cover.png", [])], "covered.m4a",
         [*copy, "-c:s", "mov_text", "-map", "1", "-disposition:1", "attached_pic"],
         expect(MP4_FAMILY, ["aac", "png"], cover=True)),
        ("cover attached to MKV", [("hevc.mkv", [])], "covered.mkv",
         [*copy, "-attach", windows(os.path.join(media, "cover.jpg")), "-metadata:s:2",
          "mimetype=image/jpeg", "-metadata:s:2", "filename=cover.jpg"],
         expect(MATROSKA, ["hevc", "flac", "mjpeg"], cover=True, mimetype="image/jpeg")),
        ("WebP cover to PNG", [("cover.webp", ["-f", "image2", "-pattern_type", "none"])],
         "cover-from-webp.png", ["-update", "1"], expect("png_pipe", ["png"], still=True)),
        ("WebP cover to JPEG", [("cover.webp", ["-f", "image2", "-pattern_type", "none"])],
         "cover-from-webp.jpg", ["-update", "1", "-bsf:v", "mjpeg2jpeg"],
         expect("image2", ["mjpeg"], still=True)),
        ("metadata and chapters", [("video.mp4", []), ("chapters.txt", [])], "chaptered.mp4",
         [*copy, "-map_metadata", "1", "-metadata", "title=" + TAGS["title"]],
         expect(MP4_FAMILY, ["h264", "aac", "bin_data"], chapters=["Intro = start", "Ünïcödé"],
                title=TAGS["title"])),
        ("SRT subtitles into MP4", [("video.mp4", []), ("subtitles.srt", [])], "subtitled.mp4",
         [*copy, "-c:s", "mov_text", "-map", "-0:s", "-map", "1:0", "-metadata:s:s:0",
          "language=eng"], expect(MP4_FAMILY, ["h264", "aac", "mov_text"])),
        ("VTT subtitles into WebM", [("video.webm", []), ("subtitles.vtt", [])],
         "subtitled.webm", [*copy, "-map", "-0:s", "-map", "1:0", "-metadata:s:s:0",
                            "language=eng"], expect(MATROSKA, ["vp9", "opus", "webvtt"])),
        ("VTT subtitles converted to SRT", [("subtitles.vtt", [])], "converted.srt",
         ["-f", "srt"], expect_text("00:00:00,500 --> 00:00:01,500", "Hello Ünïcödé")),
        ("a part cut out through concat", [("cut.ffconcat", ["-f", "concat", "-safe", "0"])],
         "cut.mp4", copy, expect(MP4_FAMILY, ["h264", "aac"], seconds=1.0)),
        ("key frames at the cuts, encoded again", [("video.mp4", [])], "keyframes.mp4",
         ["-map", "0", "-dn", "-ignore_unknown", "-c:s", "mov_text", "-force_key_frames",
          "1.000000"], expect(MP4_FAMILY, ["h264", "aac"], encoded=True)),
        ("HLS over HTTP, copied into MP4",
         [(url, ["-headers", "User-Agent: tavisk-test\r\n"])], "hls.mp4",
         ["-c", "copy", "-f", "mp4", "-bsf:a", "aac_adtstoasc"],
         expect(MP4_FAMILY, ["h264", "aac"])),
        ("AES-128 HLS over HTTPS, copied into MP4",
         [(secure_url, ["-headers", "User-Agent: tavisk-test\r\n"])], "hls-aes.mp4",
         ["-c", "copy", "-f", "mp4", "-bsf:a", "aac_adtstoasc"],
         expect(MP4_FAMILY, ["h264", "aac"])),
        ("a section of HLS, encoded again",
         [(url, ["-headers", "User-Agent: tavisk-test\r\n", "-ss", "0.5", "-t", "1"])],
         "hls-section.mp4", ["-f", "mp4", "-bsf:a", "aac_adtstoasc"],
         expect(MP4_FAMILY, ["h264", "aac"], seconds=1.0, encoded=True)),
    ]


def expect(container, codecs, **more):
    return {"container": container, "codecs": codecs, **more}


def expect_text(*lines):
    return {"text": lines}


class Failures:
    def __init__(self):
        self.lines = []

    def check(self, condition, what):
        if not condition:
            self.lines.append(what)
        return condition


def run(cmd, timeout=180):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=timeout)


def windows(path):
    """A Linux path as the Windows tools see it, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(path):
    answer = run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_chapters",
                  "-of", "json", path])
    return json.loads(answer.stdout) if answer.returncode == 0 else None


def codecs_of(document):
    return [stream.get("codec_name") for stream in document.get("streams", [])]


def seconds_of(document):
    return float(document.get("format", {}).get("duration", "nan"))


def loudness(cmd):
    """The integrated loudness ebur128 gives, from an ffmpeg command that runs it."""
    answer = run(cmd)
    found = re.findall(r"I:\s+(-?[0-9.]+) LUFS", answer.stderr)
    return float(found[-1]) if found else None


def ebur128(program, path):
    return [*program, "-hide_banner", "-nostdin", "-i", path, "-af", "ebur128", "-f", "null", "-"]


def tags_of(document):
    """Every tag of the file and its streams, by lower-case name (Ogg and Matroska keep upper case
    or per-stream tags)."""
    tags = {}
    for holder in [document.get("format", {}), *document.get("streams", [])]:
        for key, value in holder.get("tags", {}).items():
            tags.setdefault(key.lower(), value)
    return tags


def check_result(failures, what, path, wanted, source_seconds):
    if "text" in wanted:
        text = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
        for line in wanted["text"]:
            failures.check(line in text, f"{what}: {line!r} not in {text!r}")
        return
    document = probe(path)
    if not failures.check(document is not None, f"{what}: the Linux ffprobe cannot read {path}"):
        return
    container = document["format"]["format_name"]
    failures.check(container == wanted["container"], f"{what}: container {container}")
    codecs = codecs_of(document)
    failures.check(codecs == wanted["codecs"], f"{what}: streams {codecs}")
    if not wanted.get("still"):
        seconds = seconds_of(document)
        expected = wanted.get("seconds", source_seconds)
        failures.check(abs(seconds - expected) < 0.3,
                       f"{what}: {seconds} s long, not about {expected} s")
    if wanted.get("cover"):
        pictures = [stream for stream in document["streams"]
                    if stream.get("disposition", {}).get("attached_pic") == 1]
        failures.check(len(pictures) == 1, f"{what}: {len(pictures)} attached pictures")
    if wanted.get("mimetype"):
        # Matroska's demuxer shows an attached image as the cover picture it is.
        kinds = [stream.get("tags", {}).get("mimetype") for stream in document["streams"]
                 if stream.get("disposition", {}).get("attached_pic") == 1]
        failures.check(kinds == [wanted["mimetype"]], f"{what}: attachments {kinds}")
    if "chapters" in wanted:
        titles = [chapter.get("tags", {}).get("title") for chapter in document["chapters"]]
        failures.check(titles == wanted["chapters"], f"{what}: chapters {titles}")
    if "title" in wanted:
        title = tags_of(document).get("title")
        failures.check(title == wanted["title"], f"{what}: title {title!r}")
    if wanted.get("encoded"):
        # Encoded again, not copied: x264 writes its settings into the stream.
        encoder = run(["ffmpeg", "-hide_banner", "-i", path, "-map", "0:v:0", "-c", "copy",
                       "-frames:v", "1", "-f", "h264", "-"])
        failures.check("x264 - core" in encoder.stdout, f"{what}: the video was not encoded again")


def serve(folder, certificate=None):
    """The folder over HTTP, or over HTTPS with the certificate and key in one file."""
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def make_sources(media, work):
    for name, args in SOURCES.items():
        made = run(["ffmpeg", "-v", "error", "-y", *args, os.path.join(media, name)])
        if made.returncode != 0:
            sys.exit(f"FAIL: the Linux ffmpeg could not make {name}: {made.stderr}")
    with open(os.path.join(media, "chapters.txt"), "w", encoding="utf-8") as chapters:
        chapters.write(CHAPTERS)
    with open(os.path.join(media, "subtitles.srt"), "w", encoding="utf-8") as subtitles:
        subtitles.write(SUBTITLES_SRT)
    with open(os.path.join(media, "subtitles.vtt"), "w", encoding="utf-8") as subtitles:
        subtitles.write(SUBTITLES_VTT)
    # The first half second and the last, as yt-dlp lists what it keeps of a cut file.
    video = "file:" + windows(os.path.join(media, "video.mp4"))
    with open(os.path.join(media, "cut.ffconcat"), "w", encoding="utf-8") as concat:
        concat.write(f"ffconcat version 1.0\nfile '{video}'\noutpoint 0.5\n"
                     f"file '{video}'\ninpoint 1.5\n")
    # HLS as sites serve it, plain and encrypted with a key beside the playlist.
    key = os.path.join(media, "hls-aes", "key.bin")
    os.makedirs(os.path.dirname(key))
    with open(key, "wb") as written:
        written.write(os.urandom(16))
    key_info = os.path.join(work, "key-info")
    with open(key_info, "w", encoding="utf-8") as written:
        written.write(f"key.bin\n{key}\n")
    for folder, more in (("hls", []), ("hls-aes", ["-hls_key_info_file", key_info])):
        os.makedirs(os.path.join(media, folder), exist_ok=True)
        made = run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(media, "video.mp4"), "-c",
                    "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", *more,
                    os.path.join(media, folder, "index.m3u8")])
        if made.returncode != 0:
            sys.exit(f"FAIL: the Linux ffmpeg could not make the {folder} playlist: {made.stderr}")
    certificate = os.path.join(work, "server.pem")
    made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=127.0.0.1", "-keyout", certificate, "-out", certificate + ".crt"])
    if made.returncode != 0:
        sys.exit(f"FAIL: openssl could not make the test's certificate: {made.stderr}")
    with open(certificate, "a", encoding="ascii") as both:
        both.write(open(certificate + ".crt", encoding="ascii").read())
    return certificate


def check_programs(failures, tools):
    """Every program of the folder needs no DLL that Windows lacks, and each source package that
    SOURCES.txt names as built into one has its licence texts beside it."""
    system32 = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32")
    have = {name.lower() for name in os.listdir(system32)}
    programs = sorted(name for name in os.listdir(tools) if name.endswith(".exe"))
    failures.check({"ffmpeg.exe", "ffprobe.exe"} <= set(programs), f"the tools are {programs}")
    for exe in programs:
        headers = run([OBJDUMP, "-p", os.path.join(tools, exe)]).stdout
        dlls = re.findall(r"DLL Name: (\S+)", headers)
        failures.check(dlls, f"{exe}: objdump shows no imports")
        for dll in dlls:
            failures.check(dll.lower() in have, f"{exe} needs {dll}, which Windows lacks")
    licenses = os.path.join(tools, "licenses")
    built = sources_of(open(os.path.join(licenses, "SOURCES.txt"), encoding="utf-8").read())
    failures.check(set(programs) == {exe for names in built for exe in names},
                   f"SOURCES.txt names the sources of {list(built)}, the folder holds {programs}")
    for names, packages in built.items():
        for name, _ in packages:
            failures.check(os.path.isfile(os.path.join(licenses, name, "copyright")),
                           f"no licences of {name} ({', '.join(names)}) in {licenses}")
    return built


def sources_of(text):
    """SOURCES.txt's source packages under each list of programs: {("a.exe", ...): [(name,
    version), ...]}."""
    built, names, section = {}, None, None
    for line in text.splitlines():
        if line.endswith(".exe") or ".exe, " in line:
            names = tuple(line.split(", "))
            built[names] = []
        elif line.startswith("  ") and not line.startswith("    "):
            section = line.strip()
        elif names and section == "source packages:" and line.startswith("    "):
            name, version = line.split()
            built[names].append((name, version))
    return built


def check_version(failures, tools, built, version):
    """ffmpeg -version: its configuration names no folder of the build machine, asks for nothing
    nonfree, and says the version whose source package SOURCES.txt names."""
    configuration = re.search(r"^configuration: (.*)$", version, re.M)
    if failures.check(configuration, f"ffmpeg.exe -version has no configuration: {version}"):
        flags = configuration.group(1)
        cache = os.path.dirname(os.path.abspath(tools))
        failures.check(cache not in flags, f"the configuration names the build's folder: {flags}")
        failures.check("--enable-gpl" in flags and "nonfree" not in flags,
                       f"not a free GPL build: {flags}")
    upstream = re.search(r"^ffmpeg version (\S+)", version, re.M)
    named = [v for names, packages in built.items() if "ffmpeg.exe" in names
             for name, v in packages if name == "ffmpeg"]
    failures.check(upstream and named and re.fullmatch(
        r"(\d+:)?" + re.escape(upstream.group(1)) + r"-\S+", named[0]),
        f"SOURCES.txt names ffmpeg {named}, ffmpeg.exe says {version[:40]!r}")


def main():
    tools, media_jobs = sys.argv[1:3]
    ffmpeg = os.path.join(tools, "ffmpeg.exe")
    work = tempfile.mkdtemp(prefix="tavisk-ffmpeg-")
    media = os.path.join(work, "Média Ünïcödé")
    out = os.path.join(media, "out")
    os.makedirs(out)
    servers = []
    failures = Failures()
    try:
        certificate = make_sources(media, work)
        servers = [serve(media), serve(media, certificate)]
        built = check_programs(failures, tools)
        source_seconds = {name: seconds_of(probe(os.path.join(media, name)) or {})
                          for name in SOURCES}

        # Every job for the one Wine process, each with what checks its result.
        jobs = []

        def add(job, check):
            jobs.append((job, check))

        def ran_ffmpeg(arguments, check):
            add({"operation": "run", "program": "ffmpeg", "arguments": arguments}, check)

        def produced(what, path, wanted, seconds):
            return lambda result: check_result(failures, what, path, wanted, seconds)

        ran_ffmpeg(["-version"], lambda result: check_version(failures, tools, built,
                                                              result["stdout"]))

        def has_bsfs(result):
            for bsf in ("aac_adtstoasc", "mjpeg2jpeg", "setts"):
                failures.check(bsf in result["stdout"].split(),
                               f"ffmpeg.exe -bsfs lacks {bsf}, which yt-dlp uses")
        ran_ffmpeg(["-hide_banner", "-bsfs"], has_bsfs)

        for source, operation, fmt, bitrate, container, codecs in CONVERSIONS:
            output = os.path.join(out, f"{source}-{operation}.{fmt}")
            job = {"operation": operation, "input": windows(os.path.join(media, source)),
                   "output": windows(output), "format": fmt}
            if bitrate:
                job["bitrate"] = bitrate
            add(job, produced(f"{operation} {source} to {fmt}", output,
                              expect(container, codecs), source_seconds[source]))
        merged = os.path.join(out, "merged-by-the-program.mp4")
        add({"operation": "merge", "audio": windows(os.path.join(media, "audio.opus")),
             "video": windows(os.path.join(media, "video-only.mp4")), "output": windows(merged)},
            produced("merge", merged, expect(MP4_FAMILY, ["h264", "aac"]), SECONDS))

        for source, target, container, codec in NORMALISATIONS:
            output = os.path.join(out, "normalized-" + source)
            add({"operation": "normalize", "input": windows(os.path.join(media, source)),
                 "output": windows(output), "target": target},
                produced(f"normalize {source}", output, expect(container, [codec]),
                         source_seconds[source]))

            def normalized(result, source=source, target=target, output=output):
                # Measured by the Linux ebur128, and the Windows one measures the same.
                measured = loudness(ebur128(["ffmpeg"], output))
                failures.check(measured is not None and
                               abs(measured - target) <= LOUDNESS_TOLERANCE,
                               f"normalize {source}: {measured} LUFS, not about {target}")
                found = re.findall(r"I:\s+(-?[0-9.]+) LUFS", result["stderr"])
                theirs = float(found[-1]) if found else None
                failures.check(theirs is not None and measured is not None and
                               abs(theirs - measured) < 0.2,
                               f"ebur128 of ffmpeg.exe says {theirs} LUFS, the Linux one "
                               f"{measured}")
                rates = {stream.get("sample_rate") for stream in probe(output)["streams"]}
                before = {stream.get("sample_rate") for stream in
                          probe(os.path.join(media, source))["streams"]}
                failures.check(rates == before,
                               f"normalize {source}: sample rate {rates}, not {before}")
            ran_ffmpeg(ebur128([], windows(output)), normalized)

        tagged = os.path.join(media, "tagged")
        os.mkdir(tagged)
        for source in TAGGED:
            shutil.copy(os.path.join(media, source), tagged)
            path = os.path.join(tagged, source)

            def read_back(result, source=source, path=path):
                after = probe(path)
                before = probe(os.path.join(media, source))
                failures.check(after and after["format"]["format_name"] ==
                               before["format"]["format_name"], f"tags in {source}: container")
                tags = tags_of(after or {})
                for key, value in TAGS.items():
                    failures.check(tags.get(key) == value,
                                   f"tags in {source}: {key} reads {tags.get(key)!r}")
            add({"operation": "write_metadata", "file": windows(path), "tags": TAGS}, read_back)

        for source in SOURCES:
            path = os.path.join(media, source)

            def same_report(result, source=source, path=path):
                mine, linux = result["info"], probe(path)
                # A still picture has no duration.
                same_length = (math.isnan(seconds_of(mine)) and math.isnan(seconds_of(linux)) or
                               abs(seconds_of(mine) - seconds_of(linux)) < 0.05)
                failures.check(
                    mine["format"]["format_name"] == linux["format"]["format_name"] and
                    codecs_of(mine) == codecs_of(linux) and same_length,
                    f"ffprobe.exe on {source} says {mine['format']['format_name']} "
                    f"{codecs_of(mine)} {seconds_of(mine)} s, the Linux one "
                    f"{linux['format']['format_name']} {codecs_of(linux)} {seconds_of(linux)} s")
            add({"operation": "media_info", "file": windows(path)}, same_report)

        url = f"http://127.0.0.1:{servers[0].server_address[1]}/hls/index.m3u8"
        secure_url = f"https://127.0.0.1:{servers[1].server_address[1]}/hls-aes/index.m3u8"
        for what, inputs, output, options, wanted in ytdlp_runs(url, secure_url, media):
            # As yt-dlp lays out a command: files behind "file:", each output fast-started.
            arguments = ["-y", "-loglevel", "repeat+info"]
            for name, input_options in inputs:
                source = name if "://" in name else "file:" + windows(os.path.join(media, name))
                arguments += [*input_options, "-i", source]
            target = os.path.join(out, output)
            arguments += [*options, "-movflags", "+faststart", "file:" + windows(target)]
            ran_ffmpeg(arguments, produced(what, target, wanted, SECONDS))

        jobs_file = os.path.join(work, "jobs.json")
        results_file = os.path.join(work, "results.json")
        with open(jobs_file, "w", encoding="utf-8") as written:
            json.dump([job for job, _ in jobs], written, ensure_ascii=False)
        ran = run([WINE, media_jobs, windows(tools), windows(jobs_file), windows(results_file)],
                  timeout=900)
        if ran.returncode != 0 or not os.path.exists(results_file):
            sys.exit(f"FAIL: tavisk_media_jobs exited with {ran.returncode}:\n"
                     f"{ran.stdout[-6000:]}\n{ran.stderr[-2000:]}")
        with open(results_file, encoding="utf-8") as read:
            document = json.load(read)
        for tool in ("ffmpeg", "ffprobe"):
            failures.check(document[tool].lower() == windows(os.path.join(tools, tool + ".exe"))
                           .lower(), f"the operations located {document[tool]!r} as {tool}")

        for (job, check), result in zip(jobs, document["results"]):
            what = " ".join(str(job.get(key, "")) for key in ("operation", "input", "file"))
            if job["operation"] == "run":
                what = "ffmpeg.exe " + " ".join(job["arguments"])
            if failures.check(result["ok"], f"{what}: failed {result.get('stderr', '')[-1500:]}"):
                check(result)

        if failures.lines:
            # What the core logged of each failure, wherever it stands in a long log, then the end.
            told = [line for line in ran.stdout.splitlines()
                    if " - ERROR - " in line or " - WARNING - " in line]
            print("What the operations logged as errors and warnings:\n" + "\n".join(told[-60:]))
            print("The operations' log:\n" + ran.stdout[-8000:])
            print("FAIL:\n  " + "\n  ".join(failures.lines))
            sys.exit(1)
    finally:
        for server in servers:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
