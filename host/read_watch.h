// A bar for the reading of the Morla file. The module reads the whole file
// before it starts its monitor, and the host cannot see inside the module,
// so the host looks at the read position of the module's open file instead.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vz::host {

// One redraw of a progress line, "[####    ]  40% phase", made to fill all
// but the last of `columns` columns so that it overwrites the one before
// and never wraps: the bar shrinks first (to 10 marks), then the phase is cut.
std::string progress_line(unsigned columns, unsigned percent, const std::string &phase);

// The position of this process's open file named path, or -1 when no such
// file is open (or the system does not tell).
long long open_file_position(const std::string &path);

class ReadWatch {
public:
    // Starts drawing on out (at once, then every tenth of a second) how much
    // of the file at path has been read. Nothing is drawn where the system
    // does not tell a file's position.
    ReadWatch(FILE *out, const std::string &path, unsigned columns = 80);
    ReadWatch(const ReadWatch &) = delete;
    ReadWatch &operator=(const ReadWatch &) = delete;
    ~ReadWatch() { stop(false); }

    // Stops drawing and ends the bar's line; complete says the reading ended
    // (the bar then shows 100%). Later calls do nothing.
    void stop(bool complete);

private:
    void draw(long long done);
    void run();

    FILE *out_;
    std::string path_;
    unsigned columns_ = 80;
    long long size_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace vz::host
