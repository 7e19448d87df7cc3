// One offscreen GL ES 3 context on an EGL display without a window system,
// current on the calling thread while the object lives.
#pragma once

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

private:
    void *display_ = nullptr;
    void *context_ = nullptr;
    void *surface_ = nullptr;
};

}  // namespace vz::render
