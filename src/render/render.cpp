// render_mesh: uploads the primitives of every node, draws them into a
// multisampled framebuffer and reads the resolved picture back.
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <GLES3/gl31.h>

#include "meshbuild/scratch.h"
#include "render/camera.h"
#include "render/gl_context.h"

namespace vz::render {

using meshbuild::BuiltMesh;
using meshbuild::MeshMaterial;
using meshbuild::MeshPrimitive;
using meshbuild::PrimitiveMode;
using meshbuild::Wrap;

namespace {

// -- Shaders

// Compiled twice: with STREAMS 1 the texture coordinates and vertex
// colours are passed on, with 0 (surfaces with neither) they are not, which
// spares the rasteriser two of its four interpolated values per triangle.
const char *const kVertexShader = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColor;
uniform mat4 uView;
uniform mat4 uProjection;
uniform mat3 uNormalMatrix;
out vec3 vEye;
out vec3 vNormal;
#if STREAMS
out vec2 vUv;
out vec4 vColor;
#endif
void main() {
    vec4 eye = uView * vec4(aPosition, 1.0);
    vEye = eye.xyz;
    vNormal = uNormalMatrix * aNormal;
#if STREAMS
    vUv = aUv;
    vColor = aColor;
#endif
    gl_Position = uProjection * eye;
    gl_PointSize = 3.0;
}
)";

// One light at the camera and an ambient term. Without normals (or with a
// zero one) the face's own normal, from the screen-space derivatives, shades.
const char *const kFragmentShader = R"(
precision highp float;
in vec3 vEye;
in vec3 vNormal;
#if STREAMS
in vec2 vUv;
in vec4 vColor;
#endif
uniform vec4 uBaseColor;
uniform vec3 uEmissive;
uniform bool uTextured;
uniform sampler2D uTexture;
uniform bool uHasNormals;
uniform bool uLit;
uniform bool uBlend;
uniform bool uFlat;
uniform vec4 uFlatColor;
out vec4 fragColor;
void main() {
    if (uFlat) {
        fragColor = uFlatColor;
        return;
    }
    vec4 base = uBaseColor;
#if STREAMS
    base *= vColor;
    if (uTextured) base *= texture(uTexture, vUv);
#endif
    // From the camera, a little above and to the left, so that faces at
    // equal angles to the view still differ.
    vec3 toLight = normalize(normalize(-vEye) + vec3(-0.25, 0.35, 0.0));
    float diffuse = 1.0;
    if (uLit) {
        vec3 n = vNormal;
        bool given = uHasNormals && dot(n, n) > 1e-20;
        if (!given) n = cross(dFdx(vEye), dFdy(vEye));
        n = normalize(n);
        if (given && !gl_FrontFacing) n = -n;
        diffuse = given ? max(dot(n, toLight), 0.0) : abs(dot(n, toLight));
    }
    const float ambient = 0.3;
    vec3 rgb = base.rgb * (ambient + (1.0 - ambient) * diffuse) + uEmissive;
    fragColor = vec4(clamp(rgb, 0.0, 1.0), uBlend ? base.a : 1.0);
}
)";

// -- GL objects owned for the length of one picture

struct GlNames {
    std::vector<GLuint> buffers, textures, vertexArrays, samplers, framebuffers, renderbuffers;
    ~GlNames() {
        if (!buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        if (!vertexArrays.empty()) glDeleteVertexArrays(static_cast<GLsizei>(vertexArrays.size()), vertexArrays.data());
        if (!samplers.empty()) glDeleteSamplers(static_cast<GLsizei>(samplers.size()), samplers.data());
        if (!framebuffers.empty()) glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        if (!renderbuffers.empty())
            glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()), renderbuffers.data());
    }
    GLuint buffer(GLenum target, const void *data, size_t bytes) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        buffers.push_back(name);
        glBindBuffer(target, name);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
        return name;
    }
};

// A shader of `header` (its version line, and defines) and `source`; 0 with
// `error` set when it does not compile.
GLuint compile_shader(GLenum type, const char *header, const char *source, std::string &error) {
    GLuint shader = glCreateShader(type);
    const char *parts[2] = {header, source};
    glShaderSource(shader, 2, parts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        error = std::string("the GL shader does not compile: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The program of a vertex and a fragment shader, each `header` then its
// source; 0 with `error` set when it cannot be made.
GLuint link_shaders(const char *header, const char *vertex, const char *fragment, std::string &error) {
    GLuint vs = compile_shader(GL_VERTEX_SHADER, header, vertex, error);
    if (!vs) return 0;
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, header, fragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        error = std::string("the GL program does not link: ") + log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

GLuint link_program(bool streams, std::string &error) {
    return link_shaders(streams ? "#version 300 es\n#define STREAMS 1\n" : "#version 300 es\n#define STREAMS 0\n",
                        kVertexShader, kFragmentShader, error);
}

// -- What is drawn

// One primitive ready to draw. Its streams are in memory the renderer or the
// mesh holds for the picture; drawn from there directly when the picture is
// one tile (no copy into GL's buffers), else from buffer objects made of
// them once, for the draws of all tiles.
struct Batch {
    GLenum mode = GL_TRIANGLES;
    GLsizei count = 0;          // indices
    const float *positions = nullptr, *normals = nullptr, *uvs = nullptr, *colors = nullptr;
    const uint32_t *indices = nullptr;
    const uint32_t *edges = nullptr;  // wireframe: lines over the triangles' edges, edgeCount indices
    GLsizei edgeCount = 0;
    GLuint vertexArray = 0;     // the buffer objects, or 0 to draw from memory
    GLuint indexBuffer = 0, edgeBuffer = 0;
    bool streams = false;       // texture coordinates or colours drawn: the program that passes them on
    const MeshMaterial *material = nullptr;
    bool hasNormals = false;
    GLuint texture = 0;
    Wrap wrapS = Wrap::Repeat, wrapT = Wrap::Repeat;
    float depth = 0;            // eye-space depth of the primitive's middle, for ordering transparent ones
};

const MeshMaterial &default_material() {
    static const MeshMaterial material{};
    return material;
}

bool finite3(const float *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Each node's offset from the root: the pivots along its parent chain. A
// parent index out of range or a cycle ends the chain.
std::vector<double> node_offsets(const BuiltMesh &mesh, std::vector<std::string> *warnings) {
    const size_t n = mesh.nodes.size();
    std::vector<double> offsets(n * 3, 0.0);
    bool broken = false;
    for (size_t i = 0; i < n; ++i) {
        size_t at = i;
        for (size_t steps = 0; steps <= n; ++steps) {
            const float *t = mesh.nodes[at].translation;
            if (finite3(t))
                for (int k = 0; k < 3; ++k) offsets[i * 3 + k] += t[k];
            const int32_t parent = mesh.nodes[at].parent;
            if (parent < 0) break;
            if (static_cast<size_t>(parent) >= n || steps == n) {
                broken = true;
                break;
            }
            at = static_cast<size_t>(parent);
        }
    }
    if (broken && warnings) warnings->push_back("a layer's parent is missing or its own ancestor; its pivot chain ends there");
    return offsets;
}

// The usable vertices of a primitive: the positions' count, bounded by the
// stated count.
uint32_t usable_vertices(const MeshPrimitive &p) {
    return static_cast<uint32_t>(std::min<size_t>(p.vertexCount, p.positions.size() / 3));
}

void look_at_bounds(const BuiltMesh &mesh, const std::vector<double> &offsets, double lo[3], double hi[3],
                    bool &any) {
    any = false;
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = 0;
    for (size_t i = 0; i < mesh.nodes.size(); ++i)
        for (const MeshPrimitive &p : mesh.nodes[i].primitives) {
            const uint32_t n = usable_vertices(p);
            for (uint32_t v = 0; v < n; ++v) {
                const float *q = &p.positions[size_t(v) * 3];
                if (!finite3(q)) continue;
                for (int k = 0; k < 3; ++k) {
                    const double x = double(q[k]) + offsets[i * 3 + k];
                    if (!any || x < lo[k]) lo[k] = x;
                    if (!any || x > hi[k]) hi[k] = x;
                }
                any = true;
            }
        }
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) any = false;
}

GLint gl_wrap(Wrap w) {
    switch (w) {
    case Wrap::Clamp: return GL_CLAMP_TO_EDGE;
    case Wrap::Mirror: return GL_MIRRORED_REPEAT;
    case Wrap::Repeat: break;
    }
    return GL_REPEAT;
}

enum Uniform { uBaseColor, uEmissive, uTextured, uTexture, uHasNormals, uLit, uBlend, uFlat, uFlatColor, kUniforms };

// The context's drawing targets for tiles of w x h with the samples asked
// for: those of the last picture when they fit, else made anew (and those
// let go). With `texture`, the multisampled colour is a texture that
// resolve() reads. False, with none kept, when GL cannot make them.
void drop_targets(GlContext::Targets &t) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, t.framebuffers);
    glDeleteRenderbuffers(3, t.renderbuffers);
    if (t.colorTexture) glDeleteTextures(1, &t.colorTexture);
    t = GlContext::Targets{};
}

bool make_targets(GlContext::Targets &t, uint32_t w, uint32_t h, uint32_t samples, bool texture) {
    if (t.framebuffers[0] && t.width == w && t.height == h && t.samples == samples && (t.colorTexture != 0) == texture)
        return true;
    if (t.framebuffers[0]) drop_targets(t);
    GLuint *rb = t.renderbuffers, *fb = t.framebuffers;
    glGenRenderbuffers(3, rb);
    glGenFramebuffers(2, fb);
    const GLsizei tw = static_cast<GLsizei>(w), th = static_cast<GLsizei>(h);
    if (texture) {
        glGenTextures(1, &t.colorTexture);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.colorTexture);
        // Fixed sample places: the depth beside it is a renderbuffer.
        glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, static_cast<GLsizei>(samples), GL_RGBA8, tw, th, GL_TRUE);
        glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &t.textureSamples);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    } else {
        glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples), GL_RGBA8, tw, th);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples), GL_DEPTH_COMPONENT24, tw, th);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[2]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, tw, th);
    glBindFramebuffer(GL_FRAMEBUFFER, fb[0]);
    if (texture)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, t.colorTexture, 0);
    else
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
    const GLenum drawStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, fb[1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[2]);
    const GLenum resolveStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (drawStatus == GL_FRAMEBUFFER_COMPLETE && resolveStatus == GL_FRAMEBUFFER_COMPLETE) {
        t.width = w, t.height = h, t.samples = samples;
        return true;
    }
    drop_targets(t);
    return false;
}

// The resolve: each pixel the mean of its samples, as the driver's blit
// gives it. One triangle covers the target.
const char *const kResolveVertexShader = R"(
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char *const kResolveFragmentShader = R"(
precision highp float;
precision highp int;
uniform highp sampler2DMS uSamples;
uniform int uCount;
out vec4 fragColor;
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < uCount; ++i) sum += texelFetch(uSamples, at, i);
    fragColor = sum / float(uCount);
}
)";

// The resolve program of the context, made on first use; 0 when GL will not
// make it (the driver's blit resolves then).
GLuint resolve_program(GlContext &c) {
    if (c.resolveProgram) return c.resolveProgram;
    std::string error;  // the blit serves instead
    GLuint program = link_shaders("#version 310 es\n", kResolveVertexShader, kResolveFragmentShader, error);
    if (!program) {
        c.multisampleTextures = false;
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uSamples"), 0);
    c.resolveSamples = glGetUniformLocation(program, "uCount");
    glGenVertexArrays(1, &c.resolveArray);
    c.resolveProgram = program;
    return program;
}

// The multisampled tile into the plain target (framebuffers[1]), w x h.
void resolve(GlContext &c, GLsizei w, GLsizei h) {
    const GlContext::Targets &t = c.targets;
    if (!t.colorTexture) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffers[0]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.framebuffers[1]);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffers[1]);
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glUseProgram(c.resolveProgram);
    glUniform1i(c.resolveSamples, std::max(t.textureSamples, 1));
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.colorTexture);
    glBindVertexArray(c.resolveArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glEnable(GL_DEPTH_TEST);
}

// Floats per vertex of the streams at attribute locations 0 to 3.
constexpr GLint kWidths[4] = {3, 3, 2, 4};

class Renderer {
public:
    // With `lease`, the context it holds draws; otherwise one is acquired.
    Renderer(const BuiltMesh &mesh, const RenderOptions &options, std::vector<std::string> *warnings,
             GlLease *lease = nullptr)
        : mesh_(mesh), options_(options), warnings_(warnings), lease_(lease) {}

    bool run(Picture &out, std::string &error);
    // A picture drawn while the mesh is built (a one-tile picture of one
    // node, without wireframe): stream_begin once the node's bounds are
    // known (false: drawn the usual way afterwards), stream_piece as its
    // primitives weld, stream_end once the mesh is whole, after
    // stream_framed_right says the bounds were the mesh's.
    bool stream_begin(const meshbuild::MeshNode &node, const float lo[3], const float hi[3]);
    void stream_piece(const MeshPrimitive &p, size_t elements, size_t vertices, bool done);
    bool stream_end(Picture &out, std::string &error);
    bool stream_framed_right() const;
    void stream_made(const MeshPrimitive &p, size_t from, size_t to);
    void stream_bounds_differ() { boundsDiffer_ = true; }
    bool streaming() const { return streaming_; }

private:
    bool open_gl(std::string &error);
    bool set_up_drawing(std::string &error);
    bool use_program(int k, std::string &error);
    void clear_state();
    void begin_tile(uint32_t x0, uint32_t y0);
    bool draw_tiles(Picture &out, bool begun, size_t drawn, std::string &error);
    void warn_dropped();
    const MeshMaterial &material_of(const MeshPrimitive &p) const;
    bool draws_now(const MeshPrimitive &p) const;
    void warn(std::string text) {
        if (warnings_) warnings_->push_back(std::move(text));
    }
    GLuint texture_for(int32_t image);
    bool prepare(const MeshPrimitive &p, const double *offset, const Framing &framing, std::string &error);
    void draw(const Batch &b);

    const BuiltMesh &mesh_;
    const RenderOptions &options_;
    std::vector<std::string> *warnings_;
    GlLease *lease_;
    GlLease own_;      // before the names, which are deleted while it is current
    GlNames gl_;
    std::vector<Batch> batches_;
    bool inBuffers_ = false;  // the picture has several tiles: streams go into buffer objects
    std::vector<meshbuild::ScratchVector<float>> positions_;       // per batch
    std::vector<meshbuild::ScratchVector<uint32_t>> indexCopies_;  // elements left after dropping, edges
    std::vector<GLuint> textures_;      // per mesh image: 0 not yet made, ~0u unusable
    GLint maxTexture_ = 0;
    GLuint samplers_[3][3] = {};
    struct Program {
        GLuint name = 0;  // 0: not needed by this picture
        GLint u[kUniforms] = {};
        GLint projection = -1;
    };
    Program programs_[2];  // without and with texture coordinates and colours (Batch::streams)
    size_t droppedTriangles_ = 0;
    Framing framing_;
    uint32_t tileW_ = 0, tileH_ = 0, samples_ = 1;
    float tileProjection_[16] = {};
    bool tileBegun_ = false;
    // Drawn while the mesh is built:
    bool streaming_ = false;
    double offset_[3] = {0, 0, 0};
    const uint32_t *current_ = nullptr;  // the primitive being told of (its indices)
    size_t arrived_ = 0;                 // primitives told of
    std::vector<bool> streamed_;         // per primitive told of: drawn already
    bool held_ = false;                  // an opaque one is held back: so are the later ones
    Batch piece_;                        // the primitive drawn in pieces
    bool pieceOpen_ = false;
    size_t pieceElements_ = 0;
    const uint32_t *madeFor_ = nullptr;  // the primitive stream_made was last told of
    float *madePositions_ = nullptr;     // its positions in the frame, or null: not drawn as it comes
    bool boundsDiffer_ = false;
    size_t drawnBatches_ = 0;            // batches_ drawn already
    std::string error_;
};

GLuint Renderer::texture_for(int32_t image) {
    if (image < 0 || static_cast<size_t>(image) >= mesh_.images.size()) return 0;
    GLuint &slot = textures_[static_cast<size_t>(image)];
    if (slot != 0) return slot == ~0u ? 0 : slot;
    slot = ~0u;
    const Picture *picture = options_.images && static_cast<size_t>(image) < options_.images->size()
                                 ? &(*options_.images)[static_cast<size_t>(image)]
                                 : nullptr;
    if (!picture || picture->width == 0 || picture->height == 0) return 0;
    const std::string &name = mesh_.images[static_cast<size_t>(image)].storedName;
    if (picture->rgba.size() != size_t(picture->width) * picture->height * 4) {
        warn("image \"" + name + "\" has the wrong number of bytes for its size; the surface colour is used");
        return 0;
    }
    if (picture->width > static_cast<uint32_t>(maxTexture_) || picture->height > static_cast<uint32_t>(maxTexture_)) {
        warn("image \"" + name + "\" is larger than GL's textures (" + std::to_string(maxTexture_) +
             " per side); the surface colour is used");
        return 0;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    gl_.textures.push_back(t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Rows from the top go in first: v = 0 (the top, as the mesh gives it) is the first row.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(picture->width),
                 static_cast<GLsizei>(picture->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, picture->rgba.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    slot = t;
    return t;
}

bool Renderer::prepare(const MeshPrimitive &p, const double *offset, const Framing &framing, std::string &error) {
    const uint32_t n = usable_vertices(p);
    if (n == 0 || p.indices.empty()) return true;
    const uint32_t perElement = p.mode == PrimitiveMode::Triangles ? 3 : p.mode == PrimitiveMode::Lines ? 2 : 1;

    // Positions in the normalised frame, computed in double.
    meshbuild::ScratchVector<float> &positions = positions_.emplace_back(size_t(n) * 3);
    meshbuild::ScratchVector<uint8_t> usable;  // per vertex, made at the first one that is not finite
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (uint32_t v = 0; v < n; ++v) {
        const float *q = &p.positions[size_t(v) * 3];
        float *o = &positions[size_t(v) * 3];
        if (!finite3(q)) {
            if (usable.empty()) usable.assign(n, 1);
            usable[v] = 0;
            o[0] = o[1] = o[2] = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const double x = (double(q[k]) + offset[k] - framing.center[k]) * framing.scale;
            o[k] = static_cast<float>(x);
            lo[k] = std::min(lo[k], x);
            hi[k] = std::max(hi[k], x);
        }
    }
    // Elements with every corner a usable vertex: the mesh's own indices
    // when that is all of them, else a copy of those.
    const size_t whole = p.indices.size() - p.indices.size() % perElement;
    auto good = [&](uint32_t i) { return i < n && (usable.empty() || usable[i]); };
    // (The largest index answers for all when every vertex is usable: a
    // loop the compiler vectorises.)
    uint32_t largest = 0;
    for (size_t i = 0; i < whole; ++i) largest = std::max(largest, p.indices[i]);
    bool all = largest < n;
    for (size_t i = 0; all && !usable.empty() && i < whole; ++i) all = usable[p.indices[i]] != 0;
    const uint32_t *indices = p.indices.data();
    size_t count = whole;
    if (!all) {
        meshbuild::ScratchVector<uint32_t> &kept = indexCopies_.emplace_back();
        kept.reserve(whole);
        for (size_t e = 0; e < whole; e += perElement) {
            bool ok = true;
            for (uint32_t k = 0; k < perElement; ++k) ok = ok && good(p.indices[e + k]);
            if (ok)
                kept.insert(kept.end(), p.indices.begin() + static_cast<std::ptrdiff_t>(e),
                            p.indices.begin() + static_cast<std::ptrdiff_t>(e + perElement));
            else
                ++droppedTriangles_;
        }
        indices = kept.data();
        count = kept.size();
    }
    if (count == 0) return true;
    if (count > size_t(INT32_MAX) / 2) {
        error = "a primitive has more corners than GL draws in one call";
        return false;
    }

    Batch b;
    b.mode = p.mode == PrimitiveMode::Triangles ? GL_TRIANGLES : p.mode == PrimitiveMode::Lines ? GL_LINES : GL_POINTS;
    b.count = static_cast<GLsizei>(count);
    b.indices = indices;
    b.material = p.material >= 0 && static_cast<size_t>(p.material) < mesh_.materials.size()
                     ? &mesh_.materials[static_cast<size_t>(p.material)]
                     : &default_material();
    b.positions = positions.data();
    b.hasNormals = p.normals.size() >= size_t(n) * 3;
    if (b.hasNormals) b.normals = p.normals.data();
    const MeshMaterial &m = *b.material;
    const bool hasUv = m.uvSet >= 0 && static_cast<size_t>(m.uvSet) < p.uvs.size() &&
                       p.uvs[static_cast<size_t>(m.uvSet)].size() >= size_t(n) * 2;
    if (hasUv && m.image >= 0) b.texture = texture_for(m.image);
    if (b.texture) {
        b.uvs = p.uvs[static_cast<size_t>(m.uvSet)].data();
        b.wrapS = m.wrapS;
        b.wrapT = m.wrapT;
    }
    if (p.colors.size() >= size_t(n) * 4) b.colors = p.colors.data();
    b.streams = b.uvs || b.colors;
    if (options_.wireframe && b.mode == GL_TRIANGLES) {
        meshbuild::ScratchVector<uint32_t> &edges = indexCopies_.emplace_back();
        edges.reserve(count * 2);
        for (size_t t = 0; t + 3 <= count; t += 3)
            edges.insert(edges.end(), {indices[t], indices[t + 1], indices[t + 1], indices[t + 2], indices[t + 2],
                                       indices[t]});
        b.edges = edges.data();
        b.edgeCount = static_cast<GLsizei>(edges.size());
    }
    if (inBuffers_) {
        glGenVertexArrays(1, &b.vertexArray);
        gl_.vertexArrays.push_back(b.vertexArray);
        glBindVertexArray(b.vertexArray);
        const float *streams[4] = {b.positions, b.normals, b.uvs, b.colors};
        for (GLuint a = 0; a < 4; ++a) {
            if (!streams[a]) continue;
            gl_.buffer(GL_ARRAY_BUFFER, streams[a], size_t(n) * kWidths[a] * sizeof(float));
            glEnableVertexAttribArray(a);
            glVertexAttribPointer(a, kWidths[a], GL_FLOAT, GL_FALSE, 0, nullptr);
        }
        b.indexBuffer = gl_.buffer(GL_ELEMENT_ARRAY_BUFFER, indices, count * sizeof(uint32_t));
        glBindVertexArray(0);
        if (b.edges) b.edgeBuffer = gl_.buffer(GL_ELEMENT_ARRAY_BUFFER, b.edges, size_t(b.edgeCount) * sizeof(uint32_t));
    }
    // Depth of the middle of the primitive's box, for drawing transparent ones far to near.
    const float *v = framing.view;
    double mid[3];
    for (int k = 0; k < 3; ++k) mid[k] = (lo[k] + hi[k]) / 2;
    b.depth = static_cast<float>(v[2] * mid[0] + v[6] * mid[1] + v[10] * mid[2] + v[14]);
    batches_.push_back(b);
    return true;
}

// The largest side of the part of a picture drawn at once.
constexpr uint32_t kTile = 1024;



void Renderer::draw(const Batch &b) {
    const GLint *u = programs_[b.streams].u;
    glUseProgram(programs_[b.streams].name);
    const MeshMaterial &m = *b.material;
    const bool triangles = b.mode == GL_TRIANGLES;
    float base[4];
    for (int k = 0; k < 4; ++k) base[k] = std::isfinite(m.baseColor[k]) ? std::clamp(m.baseColor[k], 0.0f, 1.0f) : 1.0f;
    float emissive[3];
    for (int k = 0; k < 3; ++k) emissive[k] = std::isfinite(m.emissive[k]) ? std::clamp(m.emissive[k], 0.0f, 1.0f) : 0.0f;
    glUniform4fv(u[uBaseColor], 1, base);
    glUniform3fv(u[uEmissive], 1, emissive);
    glUniform1i(u[uTextured], b.texture ? 1 : 0);
    glUniform1i(u[uHasNormals], b.hasNormals ? 1 : 0);
    glUniform1i(u[uLit], triangles ? 1 : 0);
    glUniform1i(u[uBlend], m.blend ? 1 : 0);
    glUniform1i(u[uFlat], 0);
    if (b.texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, b.texture);
        glBindSampler(0, samplers_[static_cast<int>(b.wrapS)][static_cast<int>(b.wrapT)]);
    }
    if (triangles && !m.doubleSided)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    if (b.vertexArray) {
        glBindVertexArray(b.vertexArray);
    } else {
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        const float *streams[4] = {b.positions, b.normals, b.uvs, b.colors};
        for (GLuint a = 0; a < 4; ++a) {
            if (!streams[a]) {
                glDisableVertexAttribArray(a);
                continue;
            }
            glEnableVertexAttribArray(a);
            glVertexAttribPointer(a, kWidths[a], GL_FLOAT, GL_FALSE, 0, streams[a]);
        }
    }
    // No colour stream: white, which leaves the base colour as it is.
    glVertexAttrib4f(3, 1, 1, 1, 1);
    glDrawElements(b.mode, b.count, GL_UNSIGNED_INT, b.vertexArray ? nullptr : b.indices);
    if (b.edges) {
        glUniform1i(u[uFlat], 1);
        glUniform4f(u[uFlatColor], 0.05f, 0.05f, 0.05f, 1.0f);
        glDisable(GL_POLYGON_OFFSET_FILL);
        if (b.vertexArray) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.edgeBuffer);
            glDrawElements(GL_LINES, b.edgeCount, GL_UNSIGNED_INT, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.indexBuffer);  // the vertex array keeps its triangles
        } else {
            glDrawElements(GL_LINES, b.edgeCount, GL_UNSIGNED_INT, b.edges);
        }
        glEnable(GL_POLYGON_OFFSET_FILL);
    }
    glBindVertexArray(0);
}

bool Renderer::open_gl(std::string &error) {
    if (!lease_) {
        if (!own_.acquire(error)) return false;
        lease_ = &own_;
    }
    // Errors an earlier picture left are not this one's.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) continue;
    GLint maxSide = 0, maxSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture_);
    samples_ = std::clamp<uint32_t>(options_.samples, 1, static_cast<uint32_t>(std::max(maxSamples, 1)));

    gl_.samplers.resize(9);
    glGenSamplers(9, gl_.samplers.data());
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < 3; ++t) {
            GLuint sampler = gl_.samplers[size_t(s * 3 + t)];
            samplers_[s][t] = sampler;
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, gl_wrap(static_cast<Wrap>(s)));
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, gl_wrap(static_cast<Wrap>(t)));
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }

    const uint32_t tileSide = std::min<uint32_t>(kTile, static_cast<uint32_t>(std::max(maxSide, 64)));
    tileW_ = std::min(options_.width, tileSide);
    tileH_ = std::min(options_.height, tileSide);
    inBuffers_ = tileW_ < options_.width || tileH_ < options_.height;
    textures_.assign(mesh_.images.size(), 0);
    return true;
}

// The drawing targets and the state every draw shares.
bool Renderer::set_up_drawing(std::string &error) {
    // The picture is drawn in tiles of at most kTile x kTile pixels, each
    // into a multisampled target resolved into a plain one and read back, so
    // GL's buffers stay small whatever the picture's size.
    GlContext &context = lease_->context();
    const bool textureColor =
        !options_.driverResolve && samples_ > 1 && context.multisampleTextures && resolve_program(context) != 0;
    bool made = make_targets(lease_->targets(), tileW_, tileH_, samples_, textureColor);
    if (!made && textureColor) {
        // A driver may take fewer samples in a texture than in a renderbuffer.
        made = make_targets(lease_->targets(), tileW_, tileH_, samples_, false);
        if (made)
            for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) continue;
    }
    if (!made) {
        error = glGetError() == GL_OUT_OF_MEMORY ? "GL has no memory for a picture of this size"
                                                 : "GL cannot draw into a picture of this size";
        return false;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    if (options_.wireframe) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
    }
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    return true;
}

// The program of batches with (k = 1) or without texture coordinates and
// colours, linked once per context, with the frame's matrices (and the
// tile's projection once a tile is begun).
bool Renderer::use_program(int k, std::string &error) {
    Program &pr = programs_[k];
    if (pr.name) return true;
    GLuint &slot = lease_->program(k == 1);
    if (!slot) slot = link_program(k == 1, error);
    if (!slot) return false;
    pr.name = slot;
    static const char *const kNames[kUniforms] = {"uBaseColor", "uEmissive", "uTextured", "uTexture", "uHasNormals",
                                                  "uLit",       "uBlend",    "uFlat",     "uFlatColor"};
    for (int i = 0; i < kUniforms; ++i) pr.u[i] = glGetUniformLocation(pr.name, kNames[i]);
    pr.projection = glGetUniformLocation(pr.name, "uProjection");
    glUseProgram(pr.name);
    glUniform1i(pr.u[uTexture], 0);
    glUniformMatrix4fv(glGetUniformLocation(pr.name, "uView"), 1, GL_FALSE, framing_.view);
    glUniformMatrix3fv(glGetUniformLocation(pr.name, "uNormalMatrix"), 1, GL_FALSE, framing_.normalMatrix);
    if (tileBegun_) glUniformMatrix4fv(pr.projection, 1, GL_FALSE, tileProjection_);
    return true;
}

void Renderer::clear_state() {
    const float *bg = options_.background;
    glClearColor(std::clamp(bg[0], 0.0f, 1.0f), std::clamp(bg[1], 0.0f, 1.0f), std::clamp(bg[2], 0.0f, 1.0f),
                 std::clamp(bg[3], 0.0f, 1.0f));
    glClearDepthf(1.0f);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

// The tile at x0, y0 (GL's rows, from the bottom) made current and cleared.
void Renderer::begin_tile(uint32_t x0, uint32_t y0) {
    const uint32_t w = options_.width, h = options_.height;
    // The tile's part of the picture stretched over the whole target:
    // clip = scale * (clip - centre * w), per axis.
    const double sx = double(w) / tileW_, sy = double(h) / tileH_;
    const double cx = (2.0 * x0 + tileW_) / w - 1.0, cy = (2.0 * y0 + tileH_) / h - 1.0;
    for (int col = 0; col < 4; ++col) {
        const float *p = &framing_.projection[col * 4];
        tileProjection_[col * 4 + 0] = static_cast<float>(sx * (p[0] - cx * p[3]));
        tileProjection_[col * 4 + 1] = static_cast<float>(sy * (p[1] - cy * p[3]));
        tileProjection_[col * 4 + 2] = p[2];
        tileProjection_[col * 4 + 3] = p[3];
    }
    tileBegun_ = true;
    for (const Program &pr : programs_)
        if (pr.name) {
            glUseProgram(pr.name);
            glUniformMatrix4fv(pr.projection, 1, GL_FALSE, tileProjection_);
        }
    glBindFramebuffer(GL_FRAMEBUFFER, lease_->targets().framebuffers[0]);
    glViewport(0, 0, static_cast<GLsizei>(tileW_), static_cast<GLsizei>(tileH_));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Every tile drawn, resolved and read back into `out`. With `begun` (a
// picture drawn while its mesh was built: one tile), the tile is begun and
// the batches before `drawn` are drawn in it already.
bool Renderer::draw_tiles(Picture &out, bool begun, size_t drawn, std::string &error) {
    const uint32_t w = options_.width, h = options_.height, tileW = tileW_, tileH = tileH_;
    const GLsizei tw = static_cast<GLsizei>(tileW), th = static_cast<GLsizei>(tileH);
    const GLuint *fb = lease_->targets().framebuffers;
    // Opaque first, then the transparent ones far to near over them, without
    // hiding each other.
    std::vector<const Batch *> opaque, transparent;
    for (size_t i = 0; i < batches_.size(); ++i) {
        const Batch &b = batches_[i];
        if (b.material->blend)
            transparent.push_back(&b);
        else if (i >= drawn)
            opaque.push_back(&b);
    }
    std::stable_sort(transparent.begin(), transparent.end(),
                     [](const Batch *a, const Batch *b) { return a->depth < b->depth; });

    const size_t row = size_t(w) * 4;
    out.width = w;
    out.height = h;
    out.rgba.resize(row * h);
    std::vector<uint8_t> tile(size_t(tileW) * tileH * 4);
    // Tiles by GL's rows, which start at the bottom.
    for (uint32_t y0 = 0; y0 < h; y0 += tileH)
        for (uint32_t x0 = 0; x0 < w; x0 += tileW) {
            const uint32_t cw = std::min(tileW, w - x0), ch = std::min(tileH, h - y0);
            if (!begun) begin_tile(x0, y0);
            for (const Batch *b : opaque) draw(*b);
            glEnable(GL_BLEND);
            glDepthMask(GL_FALSE);
            for (const Batch *b : transparent) draw(*b);
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);

            resolve(lease_->context(), tw, th);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fb[1]);
            glReadPixels(0, 0, static_cast<GLsizei>(cw), static_cast<GLsizei>(ch), GL_RGBA, GL_UNSIGNED_BYTE,
                         tile.data());
            const GLenum status = glGetError();
            if (status != GL_NO_ERROR) {
                error = status == GL_OUT_OF_MEMORY ? "GL ran out of memory while drawing"
                                                   : "GL failed while drawing (error " + std::to_string(status) + ")";
                return false;
            }
            for (uint32_t y = 0; y < ch; ++y)
                std::memcpy(&out.rgba[size_t(h - 1 - (y0 + y)) * row + size_t(x0) * 4], &tile[size_t(y) * cw * 4],
                            size_t(cw) * 4);
        }
    // The arrays drawn from memory point into what this picture held.
    glBindVertexArray(0);
    for (GLuint a = 0; a < 4; ++a) glDisableVertexAttribArray(a);
    return true;
}

void Renderer::warn_dropped() {
    if (droppedTriangles_ > 0)
        warn(std::to_string(droppedTriangles_) +
             " element(s) left out: a corner outside the vertices or not a finite position");
    if (batches_.empty()) warn("nothing to draw: the object has no polygons with finite positions");
}

bool Renderer::run(Picture &out, std::string &error) {
    std::vector<double> offsets = node_offsets(mesh_, warnings_);
    double lo[3], hi[3];
    bool any = false;
    look_at_bounds(mesh_, offsets, lo, hi, any);
    if (!open_gl(error)) return false;
    const double aspect = double(options_.width) / double(options_.height);
    framing_ = any ? frame_box(lo, hi, options_.view, aspect) : Framing{};
    if (any)
        for (size_t i = 0; i < mesh_.nodes.size(); ++i)
            for (const MeshPrimitive &p : mesh_.nodes[i].primitives)
                if (!prepare(p, &offsets[i * 3], framing_, error)) return false;
    warn_dropped();
    if (!set_up_drawing(error)) return false;
    // The programs the batches need, each with the frame's matrices.
    bool needed[2] = {false, false};
    for (const Batch &b : batches_) needed[b.streams] = true;
    for (int k = 0; k < 2; ++k)
        if (needed[k] && !use_program(k, error)) return false;
    clear_state();
    return draw_tiles(out, false, 0, error);
}

// -- A picture drawn while its mesh is built

bool Renderer::stream_begin(const meshbuild::MeshNode &node, const float lo[3], const float hi[3]) {
    if (options_.wireframe) return false;
    for (int k = 0; k < 3; ++k) offset_[k] = finite3(node.translation) ? node.translation[k] : 0.0;
    double dlo[3], dhi[3];
    for (int k = 0; k < 3; ++k) {
        dlo[k] = double(lo[k]) + offset_[k], dhi[k] = double(hi[k]) + offset_[k];
        if (!std::isfinite(dlo[k]) || !std::isfinite(dhi[k])) return false;
    }
    std::string error;
    if (!open_gl(error) || inBuffers_) return false;
    framing_ = frame_box(dlo, dhi, options_.view, double(options_.width) / double(options_.height));
    if (!set_up_drawing(error) || !use_program(0, error)) return false;
    clear_state();
    begin_tile(0, 0);
    streaming_ = true;
    return true;
}

const MeshMaterial &Renderer::material_of(const MeshPrimitive &p) const {
    return p.material >= 0 && static_cast<size_t>(p.material) < mesh_.materials.size()
               ? mesh_.materials[static_cast<size_t>(p.material)]
               : default_material();
}

// Whether a primitive not met before is drawn as it comes: while the opaque
// ones keep their order and nothing it needs is still to come (its image).
bool Renderer::draws_now(const MeshPrimitive &p) const {
    const MeshMaterial &m = material_of(p);
    const bool textured = m.image >= 0 && m.uvSet >= 0 && static_cast<size_t>(m.uvSet) < p.uvs.size();
    return streaming_ && !m.blend && !held_ && !textured && error_.empty();
}

// On the thread that welds (the calling thread waits meanwhile): the new
// vertices' positions brought into the frame, into an array of room for all.
void Renderer::stream_made(const MeshPrimitive &p, size_t from, size_t to) {
    if (p.indices.data() != madeFor_) {
        madeFor_ = p.indices.data();
        madePositions_ = nullptr;
        if (!draws_now(p)) return;
        meshbuild::ScratchVector<float> &positions = positions_.emplace_back();
        meshbuild::resize_fresh(positions, p.positions.capacity());  // pages touched only as written
        madePositions_ = positions.data();
    }
    if (!madePositions_) return;
    const float *q = p.positions.data();
    for (size_t v = from; v < to; ++v)
        for (int k = 0; k < 3; ++k)
            madePositions_[v * 3 + k] =
                static_cast<float>((double(q[v * 3 + k]) + offset_[k] - framing_.center[k]) * framing_.scale);
}

void Renderer::stream_piece(const MeshPrimitive &p, size_t elements, size_t vertices, bool done) {
    if (!streaming_) return;
    if (p.indices.data() != current_) {
        current_ = p.indices.data();
        ++arrived_;
        const MeshMaterial &m = material_of(p);
        pieceOpen_ = false;
        if (m.blend) return;  // drawn after every opaque one, by depth
        if (!draws_now(p)) {
            held_ = true;
            return;
        }
        if (done) {
            // Whole at once: as the picture's own would draw it.
            const size_t before = batches_.size();
            if (!prepare(p, offset_, framing_, error_)) return;
            for (size_t i = before; i < batches_.size(); ++i) {
                if (batches_[i].streams && !use_program(1, error_)) return;
                draw(batches_[i]);
            }
            streamed_.resize(arrived_, false);
            streamed_[arrived_ - 1] = true;
            drawnBatches_ = batches_.size();
            return;
        }
        // In pieces, from the positions stream_made brought into the frame.
        if (madeFor_ != p.indices.data() || !madePositions_) {
            held_ = true;
            return;
        }
        Batch b;
        b.mode = GL_TRIANGLES;
        b.material = &m;
        b.hasNormals = p.normals.data() != nullptr;
        b.normals = p.normals.data();
        b.positions = madePositions_;
        piece_ = b;
        pieceElements_ = 0;
        pieceOpen_ = true;
    }
    if (!pieceOpen_) return;
    (void)vertices;
    if (elements > pieceElements_) {
        Batch part = piece_;
        part.indices = p.indices.data() + pieceElements_;
        part.count = static_cast<GLsizei>(elements - pieceElements_);
        draw(part);
        pieceElements_ = elements;
    }
    if (done) {
        piece_.indices = p.indices.data();
        piece_.count = static_cast<GLsizei>(elements);
        batches_.push_back(piece_);
        drawnBatches_ = batches_.size();
        streamed_.resize(arrived_, false);
        streamed_[arrived_ - 1] = true;
        pieceOpen_ = false;
    }
}

bool Renderer::stream_end(Picture &out, std::string &error) {
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    // The rest, in the node's order: what was held, and the transparent ones.
    const std::vector<MeshPrimitive> &prims = mesh_.nodes[0].primitives;
    for (size_t i = 0; i < prims.size(); ++i)
        if (i >= streamed_.size() || !streamed_[i])
            if (!prepare(prims[i], offset_, framing_, error)) return false;
    warn_dropped();
    for (size_t i = drawnBatches_; i < batches_.size(); ++i)
        if (!use_program(batches_[i].streams ? 1 : 0, error)) return false;
    return draw_tiles(out, true, drawnBatches_, error);
}

// Whether the picture drawn while the mesh was built framed the mesh as
// its own bounds frame it.
// (The bounds told are the smallest and largest of the vertices' positions,
// unless told otherwise (boundsDiffer_), so look_at_bounds would give the
// same, the offset added in double either way.)
bool Renderer::stream_framed_right() const {
    if (mesh_.nodes.size() != 1 || boundsDiffer_) return false;
    const std::vector<double> offsets = node_offsets(mesh_, nullptr);
    for (int k = 0; k < 3; ++k)
        if (offsets[size_t(k)] != offset_[k]) return false;
    return true;
}

// The start thread's picture: one lit, one-sided triangle with normals, as
// most objects are drawn, so that the driver compiles those shader variants
// (and its resolve and read-back) before the real picture needs them.
void warm_up(GlLease &lease) {
    BuiltMesh mesh;
    MeshPrimitive p;
    p.vertexCount = 3;
    p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    p.indices = {0, 1, 2};
    mesh.nodes.emplace_back().primitives.push_back(std::move(p));
    // At the default size: its drawing targets serve the picture that follows.
    RenderOptions options;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The leak checker cannot read this thread's end once the driver has
    // compiled the resolve pass on it (it stops at exit on the thread's
    // dynamic TLS); there the picture's own thread compiles the pass.
    options.driverResolve = true;
#endif
    Picture picture;
    std::string error;
    try {
        Renderer(mesh, options, nullptr, &lease).run(picture, error);
    } catch (const std::bad_alloc &) {
        // Only a head start is lost.
    }
}

}  // namespace

struct PictureFeed::State {
    State(const BuiltMesh &mesh, const RenderOptions &o, std::vector<std::string> *w)
        : options(o), warnings(w), renderer(std::make_unique<Renderer>(mesh, options, &early)) {}
    RenderOptions options;
    std::vector<std::string> *warnings;
    std::vector<std::string> early;  // the drawing's own, said with the picture's
    std::unique_ptr<Renderer> renderer;
    bool begun = false;
};

PictureFeed::PictureFeed(const BuiltMesh &mesh, const RenderOptions &options, std::vector<std::string> *warnings)
    : mesh_(mesh), state_(std::make_unique<State>(mesh, options, warnings)) {}

PictureFeed::~PictureFeed() = default;

void PictureFeed::bounds(const meshbuild::MeshNode &node, const float lo[3], const float hi[3]) {
    State &s = *state_;
    if (s.begun || !s.renderer) return;
    s.begun = true;
    const RenderOptions &o = s.options;
    if (o.width == 0 || o.height == 0 || o.width > kMaxSide || o.height > kMaxSide ||
        !s.renderer->stream_begin(node, lo, hi))
        s.renderer.reset();  // the lease goes with it: the picture is drawn afterwards
}

void PictureFeed::welded(const MeshPrimitive &prim, size_t elements, size_t vertices, bool done) {
    if (state_->renderer) state_->renderer->stream_piece(prim, elements, vertices, done);
}

void PictureFeed::made(const MeshPrimitive &prim, size_t from, size_t to) {
    if (state_->renderer) state_->renderer->stream_made(prim, from, to);
}

void PictureFeed::bounds_differ() {
    if (state_->renderer) state_->renderer->stream_bounds_differ();
}

bool PictureFeed::finish(const std::vector<Picture> *images, Picture &out, std::string &error) {
    State &s = *state_;
    s.options.images = images;
    if (s.renderer && s.renderer->streaming() && s.renderer->stream_framed_right()) {
        try {
            const bool ok = s.renderer->stream_end(out, error);
            if (s.warnings) s.warnings->insert(s.warnings->end(), s.early.begin(), s.early.end());
            s.renderer.reset();
            return ok;
        } catch (const std::bad_alloc &) {
            error = "out of memory while preparing the picture";
            s.renderer.reset();
            return false;
        }
    }
    s.renderer.reset();
    return render_mesh(mesh_, s.options, out, error, s.warnings);
}

RenderStart::RenderStart() : thread_(start_context(warm_up)) {}

RenderStart::~RenderStart() {
    if (thread_.joinable()) thread_.join();
}

bool render_available(std::string &why) {
    GlLease lease;
    return lease.acquire(why);
}

bool render_mesh(const BuiltMesh &mesh, const RenderOptions &options, Picture &out, std::string &error,
                 std::vector<std::string> *warnings) {
    if (options.width == 0 || options.height == 0 || options.width > kMaxSide || options.height > kMaxSide) {
        error = "size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                " refused: each side must be 1 to " + std::to_string(kMaxSide) + " pixels";
        return false;
    }
    // The standard containers' failures stop here: the caller gets an error.
    try {
        Renderer renderer(mesh, options, warnings);
        return renderer.run(out, error);
    } catch (const std::bad_alloc &) {
        error = "out of memory while preparing the picture";
        return false;
    }
}

}  // namespace vz::render
