/*
 * Shows how far a file has been read by polling this process's own descriptors through Linux's
 * /proc. The constructor draws the first bar and starts a thread that looks up the read position
 * and redraws until stop() wakes it. The mutex guards the stop flag and is held during the
 * thread's redraws; stop() joins the thread before drawing the last bar, so two threads never draw
 * at once.
 */
#include "read_watch.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>
#endif

namespace vz::host {

namespace {

#if defined(__linux__)
// Canonical form of a path, or "" when it names nothing.
std::string canonical(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string text = real;
    std::free(real);
    return text;
}
#endif

}  // namespace

long long open_file_position(const std::string &path) {
#if defined(__linux__)
    // The links under /proc/self/fd hold resolved absolute paths, so the path given must be
    // resolved before comparing.
    const std::string target = canonical(path);
    if (target.empty()) return -1;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    long long position = -1;
    while (const dirent *entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char named[PATH_MAX];
        ssize_t n = readlink(link.c_str(), named, sizeof named - 1);
        if (n <= 0) continue;
        // readlink does not terminate its result; the buffer size passed above leaves room for
        // this byte.
        named[n] = '\0';
        if (target != named) continue;
        FILE *info = std::fopen((std::string("/proc/self/fdinfo/") + entry->d_name).c_str(), "r");
        if (!info) continue;
        long long pos = -1;
        // When several descriptors name the file, the furthest position wins.
        if (std::fscanf(info, "pos: %lld", &pos) == 1 && pos > position) position = pos;
        std::fclose(info);
    }
    closedir(fds);
    return position;
#else
    (void)path;
    return -1;
#endif
}

std::string progress_line(unsigned columns, unsigned percent, const std::string &phase) {
    constexpr unsigned kFixed = 8, kMaxBar = 20, kMinBar = 10, kPhase = 32;  // "[" "] " "100%" " "
    const unsigned room = columns > kFixed + kMinBar + 1 ? columns - 1 : kFixed + kMinBar;
    // With 80 columns the room is 79, giving 20 marks and a phase padded to 32. With 55 it is 54,
    // so the bar shrinks to 54 - 8 - 32 = 14. With 50 the bar stays at 10 and the phase gets 31.
    unsigned bar = room - kFixed > kPhase + kMaxBar ? kMaxBar : room - kFixed > kPhase + kMinBar ? room - kFixed - kPhase : kMinBar;
    const unsigned phaseRoom = room - kFixed - bar;
    if (percent > 100) percent = 100;
    std::string line = "[";
    for (unsigned k = 0; k < bar; ++k) line += k < percent * bar / 100 ? '#' : ' ';
    char number[8];
    std::snprintf(number, sizeof number, "] %3u%% ", percent);
    line += number;
    std::string shown = phase.substr(0, phaseRoom);
    shown.resize(phaseRoom < kPhase ? phaseRoom : kPhase, ' ');
    return line + shown;
}

ReadWatch::ReadWatch(FILE *out, const std::string &path, unsigned columns) : out_(out), path_(path), columns_(columns) {
#if defined(__linux__)
    struct stat st {};
    if (!out_ || stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    size_ = static_cast<long long>(st.st_size);
    draw(0);
    thread_ = std::thread([this] { run(); });
#endif
}

void ReadWatch::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait returns false on a timeout, which means redraw, and true once stopping_ is set.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        long long pos = open_file_position(path_);
        if (pos >= 0) draw(pos);
    }
}

void ReadWatch::draw(long long done) {
    if (done > size_) done = size_;
    // An empty file counts as fully read, which also avoids dividing by zero.
    const unsigned percent = size_ > 0 ? static_cast<unsigned>(done * 100 / size_) : 100;
    std::fprintf(out_, "\r%s", progress_line(columns_, percent, "reading the Morla text").c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ReadWatch::stop(bool complete) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // The lock is released before joining, since the thread needs it to leave its wait.
    if (thread_.joinable()) thread_.join();
    if (!drawn_) return;
    if (complete) draw(size_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace vz::host
