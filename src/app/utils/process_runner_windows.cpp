#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <set>

#include "app/utils/platform.h"
#include "app/utils/process_runner.h"
#include "app/utils/windows_text.h"

namespace tavisk {

namespace {

using platform::narrow;
using platform::widen;
using platform::windows_error_text;
using std::chrono::milliseconds;

// Exit code of a child this program ended: Windows has no signal number to report.
constexpr UINT TERMINATED_EXIT_CODE = 1;

// Jobs whose children may still be ended by terminate_all_children(). A job leaves the set,
// under this lock, before its handle is closed.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<HANDLE>& live_jobs() {
    static std::set<HANDLE> jobs;
    return jobs;
}

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    handle = nullptr;
}

struct OwnedHandle {
    HANDLE handle = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    ~OwnedHandle() { close_handle(handle); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = handle;
        handle = nullptr;
        return h;
    }
};

bool ends_with_ci(const std::wstring& text, std::wstring_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// One argument as the C runtime of the child splits its command line back: quotes around
// anything with white space or a quote, a quote escaped with a backslash, and backslashes
// doubled only where they come before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

struct CommandLine {
    std::wstring application;
    std::wstring line;
};

// The program to start and its command line. A batch script runs in cmd.exe, which reads its
// line by rules of its own where %, ^, & and quotes change what runs; rather than escape them,
// an argument holding one is refused, and nothing that reaches a script's argument can then run
// a command.
bool command_line_for(const std::filesystem::path& program, const std::vector<std::string>& argv,
                      CommandLine& out, std::string* error) {
    const std::wstring program_text = program.wstring();
    if (ends_with_ci(program_text, L".cmd") || ends_with_ci(program_text, L".bat")) {
        std::wstring script_line = L"\"" + program_text + L"\"";
        for (std::size_t i = 1; i < argv.size(); ++i) {
            const std::wstring argument = widen(argv[i]);
            if (argument.find_first_of(L"\"%!^&|<>()\r\n") != std::wstring::npos) {
                if (error != nullptr) {
                    *error = "An argument holds a character a batch script cannot be given safely";
                }
                return false;
            }
            script_line += L" \"" + argument + L"\"";
        }
        wchar_t system_dir[MAX_PATH] = {};
        const UINT length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            if (error != nullptr) {
                *error = windows_error_text(::GetLastError());
            }
            return false;
        }
        out.application = std::wstring(system_dir) + L"\\cmd.exe";
        // /s keeps cmd from guessing which quotes to strip: it removes exactly the outer pair.
        out.line = L"cmd.exe /d /e:off /v:off /s /c \"" + script_line + L"\"";
        return true;
    }
    out.application = program_text;
    // The program's own name: quoted whole, since the runtime reads no escapes in it.
    out.line = L"\"" + program_text + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        out.line += L' ';
        append_quoted(out.line, widen(argv[i]));
    }
    return true;
}

std::optional<std::filesystem::path> resolve_program(const std::vector<std::string>& argv,
                                                     std::string* error) {
    std::optional<std::filesystem::path> program;
    if (!argv.empty() && !argv.front().empty()) {
        program = platform::find_executable(argv.front());
    }
    if (!program && error != nullptr) {
        *error = windows_error_text(ERROR_FILE_NOT_FOUND);
    }
    return program;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the overrides, as the block CreateProcessW takes; empty when there is
// nothing to override and the child may simply inherit ours.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    if (overrides.empty()) {
        return {};
    }
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& [name, value] : overrides) {
        wide.emplace_back(widen(name), widen(value));
    }
    std::wstring block;
    if (wchar_t* current = ::GetEnvironmentStringsW(); current != nullptr) {
        for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Names may begin with "=" (the per-drive folders): look for the separator after it.
            const auto separator = text.find(L'=', 1);
            const auto name = text.substr(0, separator);
            const bool replaced = std::any_of(wide.begin(), wide.end(), [&](const auto& item) {
                return same_name(item.first, name);
            });
            if (!replaced) {
                block.append(text);
                block += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : wide) {
        block += name + L"=" + value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

HANDLE open_null(DWORD access, bool inheritable) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Stream {
    HANDLE pipe = nullptr;  // our end, read with overlapped I/O
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::array<char, 65536> buffer{};

    bool open() const { return pipe != nullptr; }

    void close() {
        if (pending) {
            // The buffer must outlive the read: wait for the cancelled read to let go of it.
            ::CancelIoEx(pipe, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            pending = false;
        }
        close_handle(pipe);
        close_handle(event);
    }
};

// A pipe whose reading end is ours (overlapped, so that both pipes and the child's end can be
// waited for together) and whose writing end the child inherits. Anonymous pipes cannot do
// overlapped reads, hence a named one with a name nobody else uses.
bool make_pipe(Stream& ours, HANDLE& theirs, std::string* error) {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\tavisk-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(serial++) + L"-" +
                              std::to_wstring(::GetTickCount64());
    auto fail = [&] {
        if (error != nullptr) {
            *error = windows_error_text(::GetLastError());
        }
        ours.close();
        close_handle(theirs);
        return false;
    };
    ours.pipe = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr);
    if (ours.pipe == INVALID_HANDLE_VALUE) {
        ours.pipe = nullptr;
        return fail();
    }
    ours.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ours.event == nullptr) {
        return fail();
    }
    ours.overlapped.hEvent = ours.event;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    theirs = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (theirs == INVALID_HANDLE_VALUE) {
        theirs = nullptr;
        return fail();
    }
    return true;
}

// A job that ends every process in it when its last handle closes: should this program die, the
// system ends the tools it started.
HANDLE make_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

struct ChildProcess::Os {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    Stream out;
    Stream err;

    // Moves what a stream has read into sink and starts the next read, until a read stays
    // pending or the stream ends. Returns whether anything happened (data, or the end).
    template <typename Take>
    bool collect(Stream& stream, Take&& take) {
        bool progressed = false;
        while (stream.open()) {
            DWORD count = 0;
            if (stream.pending) {
                if (!::GetOverlappedResult(stream.pipe, &stream.overlapped, &count, FALSE)) {
                    if (::GetLastError() == ERROR_IO_INCOMPLETE) {
                        return progressed;
                    }
                    stream.pending = false;
                    stream.close();  // the child's end closed, or an error that ends it alike
                    return true;
                }
                stream.pending = false;
                take(stream.buffer.data(), static_cast<std::size_t>(count));
                progressed = true;
                continue;
            }
            ::ResetEvent(stream.event);
            if (::ReadFile(stream.pipe, stream.buffer.data(),
                           static_cast<DWORD>(stream.buffer.size()), nullptr, &stream.overlapped) ||
                ::GetLastError() == ERROR_IO_PENDING) {
                // Done at once or later: either way the result is fetched above.
                stream.pending = true;
                continue;
            }
            stream.close();
            return true;
        }
        return progressed;
    }
};

ChildProcess::ChildProcess() : os_(std::make_unique<Os>()) {}

bool ChildProcess::stdout_open() const {
    return os_->out.open();
}

bool ChildProcess::any_stream_open() const {
    return os_->out.open() || os_->err.open();
}

bool ChildProcess::exit_observable() const {
    return os_->process != nullptr;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options,
                                                  std::string* error) {
    const auto program = resolve_program(argv, error);
    if (!program) {
        return nullptr;
    }
    CommandLine command;
    if (!command_line_for(*program, argv, command, error)) {
        return nullptr;
    }
    auto fail = [&](DWORD code) -> std::unique_ptr<ChildProcess> {
        if (error != nullptr) {
            *error = windows_error_text(code);
        }
        return nullptr;
    };

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    Os& os = *child->os_;
    OwnedHandle stdin_handle(open_null(GENERIC_READ, true));
    OwnedHandle stdout_handle;
    OwnedHandle stderr_handle;
    if (!stdin_handle.valid()) {
        return fail(::GetLastError());
    }
    if (!make_pipe(os.out, stdout_handle.handle, error)) {
        return nullptr;
    }
    switch (options.stderr_mode) {
        case StderrMode::Capture:
            if (!make_pipe(os.err, stderr_handle.handle, error)) {
                return nullptr;
            }
            break;
        case StderrMode::Merge:
            break;
        case StderrMode::Discard:
            stderr_handle.handle = open_null(GENERIC_WRITE, true);
            if (!stderr_handle.valid()) {
                return fail(::GetLastError());
            }
            break;
    }
    HANDLE error_target =
        options.stderr_mode == StderrMode::Merge ? stdout_handle.handle : stderr_handle.handle;

    // Only these handles reach the child, whatever else of ours happens to be inheritable.
    std::vector<HANDLE> inherited = {stdin_handle.handle, stdout_handle.handle};
    if (error_target != stdout_handle.handle) {
        inherited.push_back(error_target);
    }
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        return fail(::GetLastError());
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
        return fail(::GetLastError());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdin_handle.handle;
    startup.StartupInfo.hStdOutput = stdout_handle.handle;
    startup.StartupInfo.hStdError = error_target;
    startup.lpAttributeList = attributes;

    OwnedHandle job(make_job());
    if (!job.valid()) {
        return fail(::GetLastError());
    }
    std::wstring environment = environment_block(options.environment);
    const std::wstring working_dir = options.working_dir.wstring();
    std::wstring line = command.line;
    PROCESS_INFORMATION info{};
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    if (!::CreateProcessW(command.application.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                              EXTENDED_STARTUPINFO_PRESENT,
                          environment.empty() ? nullptr : environment.data(),
                          working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo,
                          &info)) {
        return fail(::GetLastError());
    }
    OwnedHandle thread(info.hThread);
    if (!::AssignProcessToJobObject(job.handle, info.hProcess)) {
        const DWORD code = ::GetLastError();
        ::TerminateProcess(info.hProcess, TERMINATED_EXIT_CODE);
        ::CloseHandle(info.hProcess);
        return fail(code);
    }
    {
        std::lock_guard lock(registry_mutex());
        os.job = job.release();
        live_jobs().insert(os.job);
    }
    os.process = info.hProcess;
    child->pid_ = static_cast<int>(info.dwProcessId);
    child->max_captured_bytes_ = options.max_captured_bytes;
    ::ResumeThread(thread.handle);
    return child;
}

ChildProcess::~ChildProcess() {
    Os& os = *os_;
    if (!exit_code_ && os.process != nullptr) {
        ::TerminateJobObject(os.job, TERMINATED_EXIT_CODE);
        ::WaitForSingleObject(os.process, INFINITE);
        try_reap();
    }
    os.out.close();
    os.err.close();
    close_handle(os.process);
    std::lock_guard lock(registry_mutex());
    live_jobs().erase(os.job);
    // The last handle: whatever the child left running in its job ends with it.
    close_handle(os.job);
}

bool ChildProcess::try_reap() {
    if (exit_code_) {
        return true;
    }
    Os& os = *os_;
    if (os.process == nullptr || ::WaitForSingleObject(os.process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    exit_code_ = ::GetExitCodeProcess(os.process, &code) ? static_cast<int>(code) : -1;
    std::lock_guard lock(registry_mutex());
    live_jobs().erase(os.job);
    return true;
}

bool ChildProcess::pump(milliseconds timeout) {
    Os& os = *os_;
    auto take_out = [this](const char* data, std::size_t count) {
        take(stdout_, stdout_total_, data, count);
    };
    auto take_err = [this](const char* data, std::size_t count) {
        take(stderr_, stderr_total_, data, count);
    };
    // Both pipes are served whenever either is, so a child blocked writing to the stream
    // nobody is waiting for gets unblocked as well.
    bool progressed = os.collect(os.out, take_out);
    progressed = os.collect(os.err, take_err) || progressed;
    if (progressed) {
        return true;
    }
    HANDLE waits[3];
    DWORD count = 0;
    for (Stream* stream : {&os.out, &os.err}) {
        if (stream->open() && stream->pending) {
            waits[count++] = stream->event;
        }
    }
    if (!exit_code_) {
        waits[count++] = os.process;
    }
    if (count == 0) {
        return false;
    }
    const auto wait_ms = static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7fffffffLL));
    ::WaitForMultipleObjects(count, waits, FALSE, wait_ms);
    os.collect(os.out, take_out);
    os.collect(os.err, take_err);
    try_reap();
    return true;
}

void ChildProcess::terminate() {
    kill();
}

void ChildProcess::kill() {
    std::lock_guard lock(registry_mutex());
    if (live_jobs().count(os_->job) != 0) {
        ::TerminateJobObject(os_->job, TERMINATED_EXIT_CODE);
    }
}

int start_detached(const std::vector<std::string>& argv, const ProcessOptions& options,
                   std::string* error) {
    const auto program = resolve_program(argv, error);
    if (!program) {
        return -1;
    }
    CommandLine command;
    if (!command_line_for(*program, argv, command, error)) {
        return -1;
    }
    std::wstring environment = environment_block(options.environment);
    const std::wstring working_dir = options.working_dir.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Not in a job of ours, and out of any job we were started in where that job allows it:
    // quitting must not end this child.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    for (const DWORD extra : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), DWORD{0}}) {
        std::wstring line = command.line;
        if (::CreateProcessW(command.application.c_str(), line.data(), nullptr, nullptr, FALSE,
                             flags | extra, environment.empty() ? nullptr : environment.data(),
                             working_dir.empty() ? nullptr : working_dir.c_str(), &startup,
                             &info)) {
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
            return static_cast<int>(info.dwProcessId);
        }
        if (::GetLastError() != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    if (error != nullptr) {
        *error = windows_error_text(::GetLastError());
    }
    return -1;
}

int terminate_all_children() {
    std::lock_guard lock(registry_mutex());
    int count = 0;
    for (HANDLE job : live_jobs()) {
        if (::TerminateJobObject(job, TERMINATED_EXIT_CODE)) {
            ++count;
        }
    }
    return count;
}

}  // namespace tavisk
