// One offscreen GL ES 3 context on an EGL display without a window system.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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
    unsigned programs[2] = {0, 0};  // see GlLease::program
    // GL ES 3.1: multisampled colour can be a texture, resolved by a program
    // of ours (the driver's own resolve compiles anew in every process).
    bool multisampleTextures = false;
    unsigned resolveProgram = 0, resolveArray = 0;
    int resolveSamples = -1;  // its uniform
    // The multisampled target and its resolve target of the last picture,
    // kept for the next one of the same tile size and samples. The colour
    // is renderbuffers[0], or colorTexture when that is not 0.
    struct Targets {
        unsigned framebuffers[2] = {0, 0}, renderbuffers[3] = {0, 0, 0};
        unsigned colorTexture = 0;
        uint32_t width = 0, height = 0, samples = 0;
        int textureSamples = 0;  // what the driver made of colorTexture (it may round up)
    };
    Targets targets;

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

    // False with the reason when no context can be had. A lease waits for
    // a start in progress (start_context) unless it is that start's own.
    bool acquire(std::string &error, bool starting = false);
    // The context's slot for one of the pictures' two shader programs (with
    // or without texture coordinates and colours), linked once and kept with
    // the context: the driver compiles its variants for the program, so a
    // later picture reuses them. 0 until linked.
    unsigned &program(bool streams) { return context_->programs[streams ? 1 : 0]; }
    GlContext::Targets &targets() { return context_->targets; }
    GlContext &context() { return *context_; }

private:
    std::unique_lock<std::mutex> lock_;
    GlContext *context_ = nullptr;
};

// Runs start(lease) on a thread of its own with the context leased, unless
// the context is made already or a start runs; later leases wait for it to
// end. The returned thread is to be joined (or is not joinable).
std::thread start_context(void (*start)(GlLease &lease));

}  // namespace vz::render
