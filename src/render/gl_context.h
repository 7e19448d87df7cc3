// One offscreen GL ES 3 context on an EGL display without a window system.
#pragma once

#include <mutex>
#include <string>

namespace vz::render {

class GlContext {
public:
    GlContext() = default;
    ~GlContext();
    GlContext(const GlContext &) = delete;
    GlContext &operator=(const GlContext &) = delete;

    // Opens a display, makes a context and makes it current; false with
    // the reason (which displays were tried and how each failed).
    bool open(std::string &error);
    bool make_current();
    void release();

private:
    void *display_ = nullptr;
    void *context_ = nullptr;
    void *surface_ = nullptr;
};

// The process's one context, current on the calling thread while a lease
// holds it; one lease at a time (others wait). The context is made on first
// use and kept to the end of the process: the driver stays loaded, and the
// second picture does not pay for starting it again.
class GlLease {
public:
    GlLease() = default;
    ~GlLease();
    GlLease(const GlLease &) = delete;
    GlLease &operator=(const GlLease &) = delete;

    // False with the reason when no context can be had.
    bool acquire(std::string &error);

private:
    std::unique_lock<std::mutex> lock_;
    GlContext *context_ = nullptr;
};

}  // namespace vz::render
