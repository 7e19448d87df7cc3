/*
 * Opens a single EGL context for the process and passes it between threads. Candidate displays are
 * tried in turn until one yields a current GL ES 3 context, and the reason for each failure is
 * gathered into one error text. A lease holds the global mutex for as long as it has the context,
 * and unbinds the context before the mutex is freed, because EGL lets a context be current on only
 * one thread at a time. A start thread can open the context early; a flag under the same mutex
 * keeps ordinary leases waiting until it has ended.
 */
#include "render/gl_context.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace vz::render {

namespace {

// Matches whole words of a space-separated list: EGL_EXT_platform is found inside
// EGL_EXT_platform_device, but the underscore after it rejects the hit and the search goes on. A
// null list, which eglQueryString gives on failure, counts as empty.
bool has_extension(const char *list, const char *name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

std::string egl_error_text(EGLint code) {
    char text[32];
    std::snprintf(text, sizeof text, "EGL error 0x%04X", static_cast<unsigned>(code));
    return text;
}

// The displays to try, best first: Mesa's surfaceless platform, the first
// EGL device, the default display.
std::vector<std::pair<EGLDisplay, std::string>> candidate_displays() {
    std::vector<std::pair<EGLDisplay, std::string>> found;
    const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // eglGetProcAddress may return a pointer even for a function the display side does not
    // support, so the extension string has to agree before the call.
    if (getPlatformDisplay && has_extension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY) found.emplace_back(d, "surfaceless");
    }
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (getPlatformDisplay && queryDevices && has_extension(client, "EGL_EXT_platform_device")) {
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        if (queryDevices(1, &device, &count) && count > 0) {
            EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
            if (d != EGL_NO_DISPLAY) found.emplace_back(d, "device");
        }
    }
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY) found.emplace_back(d, "default");
    return found;
}

}  // namespace

// display_ is set only by an open() that succeeded, so after a failed one there is nothing to
// free. The context is unbound first, since EGL puts off destroying what is still current.
GlContext::~GlContext() {
    if (!display_) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_) eglDestroySurface(display_, surface_);
    if (context_) eglDestroyContext(display_, context_);
    eglTerminate(display_);
    eglReleaseThread();
}

// Each attempt works on locals and cleans up after itself before the next display; the members are
// written only once the context is current.
bool GlContext::open(std::string &error) {
    std::string tried;
    for (const auto &[display, name] : candidate_displays()) {
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            tried += (tried.empty() ? "" : "; ") + name + " display: " + egl_error_text(eglGetError());
            continue;
        }
        const char *extensions = eglQueryString(display, EGL_EXTENSIONS);
        const bool surfaceless = has_extension(extensions, "EGL_KHR_surfaceless_context");
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                           EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                           EGL_NONE};
        EGLConfig config = nullptr;
        EGLint configs = 0;
        // eglChooseConfig can succeed with no match, so a zero count, not the return value, is
        // what the code below tests.
        if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, configAttributes, &config, 1, &configs)) {
            configs = 0;
        }
        const bool configless = has_extension(extensions, "EGL_KHR_no_config_context");
        // Without a configuration the display is still usable if it has both extensions: one
        // allows a context without a config, the other makes it current without a surface, which
        // would need a config.
        if (configs == 0 && !(surfaceless && configless)) {
            tried += (tried.empty() ? "" : "; ") + name + " display: no GL ES 3 configuration";
            eglTerminate(display);
            continue;
        }
        // 3.1 where the display has it, else 3.0.
        EGLContext context = EGL_NO_CONTEXT;
        // Tries minor version 1, then 0. The value left at the break tells which one worked and
        // decides multisampleTextures below.
        EGLint contextMinor = 1;
        for (; contextMinor >= 0; --contextMinor) {
            const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION,
                                                contextMinor, EGL_NONE};
            context = eglCreateContext(display, configs ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                       contextAttributes);
            if (context != EGL_NO_CONTEXT) break;
        }
        if (context == EGL_NO_CONTEXT) {
            // The error is read before eglTerminate, which would replace it, and belongs to the
            // last attempt, 3.0.
            tried += (tried.empty() ? "" : "; ") + name + " display: no GL ES 3 context (" +
                     egl_error_text(eglGetError()) + ")";
            eglTerminate(display);
            continue;
        }
        // Drawing goes to framebuffer objects; a surface is made only where
        // a context cannot be current without one.
        EGLSurface surface = EGL_NO_SURFACE;
        if (!surfaceless && configs) {
            const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
        }
        if ((!surfaceless && surface == EGL_NO_SURFACE) || !eglMakeCurrent(display, surface, surface, context)) {
            tried += (tried.empty() ? "" : "; ") + name + " display: the context cannot be made current (" +
                     egl_error_text(eglGetError()) + ")";
            if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
            eglDestroyContext(display, context);
            eglTerminate(display);
            continue;
        }
        display_ = display;
        context_ = context;
        multisampleTextures = contextMinor >= 1;
        surface_ = surface == EGL_NO_SURFACE ? nullptr : surface;
        return true;
    }
    error = "no EGL display can be had" + (tried.empty() ? std::string(" (EGL offers none)") : " (" + tried + ")");
    return false;
}

bool GlContext::make_current() { return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE; }

void GlContext::release() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

namespace {
// Guards the three variables below and, held through a lease's life, the use of the context
// itself.
std::mutex g_shared_lock;
std::condition_variable g_started;
GlContext *g_shared = nullptr;  // never deleted: see GlLease
bool g_starting = false;        // a start_context thread runs
}  // namespace

// The wait gives up the mutex, so the start thread can take it; that thread passes starting as
// true, or it would wait for itself. On failure context_ stays null and the destructor leaves the
// context alone.
bool GlLease::acquire(std::string &error, bool starting) {
    lock_ = std::unique_lock<std::mutex>(g_shared_lock);
    if (!starting) g_started.wait(lock_, [] { return !g_starting; });
    if (!g_shared) {
        auto *context = new (std::nothrow) GlContext;
        if (!context) {
            error = "out of memory";
            lock_.unlock();
            return false;
        }
        // A context that failed to open is not kept, so the next lease tries all displays again.
        if (!context->open(error)) {
            delete context;
            lock_.unlock();
            return false;
        }
        g_shared = context;
    } else if (!g_shared->make_current()) {
        error = "the GL context cannot be made current on this thread";
        lock_.unlock();
        return false;
    }
    context_ = g_shared;
    return true;
}

// This body runs before lock_ is destroyed, so the context is already unbound here when another
// thread gets the mutex and makes it current there.
GlLease::~GlLease() {
    if (context_) context_->release();
}

std::thread start_context(void (*start)(GlLease &lease)) {
    {
        std::lock_guard<std::mutex> lock(g_shared_lock);
        if (g_shared || g_starting) return {};
        // Set before the thread exists, so that a lease asked for right after this call already
        // waits.
        g_starting = true;
    }
    auto run = [start] {
        {
            // The inner scope ends the lease, and with it the hold on the mutex, before the lock
            // below; std::mutex is not recursive, so locking it while still leased would hang.
            GlLease lease;
            std::string error;
            // A failure is met again, and said, by the picture's own lease.
            if (lease.acquire(error, true)) start(lease);
        }
        std::lock_guard<std::mutex> lock(g_shared_lock);
        g_starting = false;
        g_started.notify_all();
    };
    try {
        return std::thread(run);
    } catch (...) {
        // No thread: the picture starts the context itself.
        std::lock_guard<std::mutex> lock(g_shared_lock);
        // Left set, the flag would make later leases wait for a start that never runs.
        g_starting = false;
        return {};
    }
}

}  // namespace vz::render
