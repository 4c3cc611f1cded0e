// One start-up measurement: starts a program and reports how long it took until a top-level
// window with the given title was mapped, or, with --exit, until the program ended.
//
// The X server tells us of each mapping as it happens, so nothing polls and nothing competes
// with the program for the CPU while it starts. Without a window manager (as under Xvfb) a
// top-level window is a child of the root window, whose substructure events carry its mapping.
//
// Usage: bench_wait_mapped --title TITLE TIMEOUT_SECONDS PROGRAM [ARGS...]
//        bench_wait_mapped --exit PROGRAM [ARGS...]
// Prints "<milliseconds>". With --title the program is then sent SIGTERM and reaped; exits 1
// on a time-out or when the program ends before its window appears. With --exit, exits 1 when
// the program failed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string window_title(Display* display, Window window) {
    // _NET_WM_NAME first: GTK sets it in UTF-8; WM_NAME as a fallback.
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8_string, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return {};
}

pid_t spawn(char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv);
        std::perror(argv[0]);
        ::_exit(127);
    }
    return pid;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_wait_mapped --title TITLE TIMEOUT_SECONDS PROGRAM [ARGS...]\n"
                 "       bench_wait_mapped --exit PROGRAM [ARGS...]\n");
    return 2;
}

int wait_for_exit(char** argv) {
    const auto start = Clock::now();
    const pid_t pid = spawn(argv);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("%.2f\n", ms_since(start));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int wait_for_window(const std::string& title, double timeout_ms, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = spawn(argv);
    int result = 1;
    double found_ms = -1;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (found_ms < 0) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && window_title(display, event.xmap.window) == title) {
                found_ms = ms_since(start);
                break;
            }
        }
        if (found_ms >= 0) {
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "the program ended before its window was mapped\n");
            XCloseDisplay(display);
            return 1;
        }
        const double left = timeout_ms - ms_since(start);
        if (left <= 0) {
            std::fprintf(stderr, "no window titled \"%s\" in time\n", title.c_str());
            break;
        }
        ::poll(&fd, 1, static_cast<int>(std::min(left, 50.0)) + 1);
    }
    if (found_ms >= 0) {
        std::printf("%.2f\n", found_ms);
        std::fflush(stdout);
        result = 0;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        ::usleep(10000);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    XCloseDisplay(display);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--title") == 0) {
        return wait_for_window(argv[2], 1000.0 * std::atof(argv[3]), argv + 4);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--exit") == 0) {
        return wait_for_exit(argv + 2);
    }
    return usage();
}
