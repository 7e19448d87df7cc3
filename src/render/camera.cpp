#include "render/camera.h"

#include <algorithm>
#include <cmath>

namespace vz::render {

namespace {

constexpr double kVerticalFov = 30.0 * 3.14159265358979323846 / 180.0;
// The share of the picture's half width or height the box may reach.
constexpr double kFill = 0.92;

struct Vec {
    double x, y, z;
};
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec normalised(Vec a) {
    double n = std::sqrt(dot(a, a));
    return {a.x / n, a.y / n, a.z / n};
}

// Where the camera sits as seen from the object's centre, and which way is up.
// The frame is y up with the front towards +z.
void view_direction(View view, Vec &toCamera, Vec &up) {
    up = {0, 1, 0};
    switch (view) {
    case View::Front: toCamera = {0, 0, 1}; break;
    case View::Back: toCamera = {0, 0, -1}; break;
    case View::Left: toCamera = {-1, 0, 0}; break;
    case View::Right: toCamera = {1, 0, 0}; break;
    case View::Top: toCamera = {0, 1, 0}; up = {0, 0, -1}; break;
    case View::Bottom: toCamera = {0, -1, 0}; up = {0, 0, 1}; break;
    case View::Iso: toCamera = normalised({1, 1, 1}); break;
    }
}

}  // namespace

Framing frame_box(const double lo[3], const double hi[3], View view, double aspect) {
    Framing f;
    double half[3];
    double largest = 0;
    for (int i = 0; i < 3; ++i) {
        f.center[i] = lo[i] * 0.5 + hi[i] * 0.5;  // halves first: lo + hi may overflow
        half[i] = hi[i] * 0.5 - lo[i] * 0.5;
        largest = std::max(largest, half[i]);
    }
    // A point or a box too thin to tell from one keeps the unit scale.
    f.scale = largest > 0 && std::isfinite(1.0 / largest) ? 1.0 / largest : 1.0;
    if (!(largest > 0)) half[0] = half[1] = half[2] = 1;

    Vec toCamera, up;
    view_direction(view, toCamera, up);
    const Vec forward = {-toCamera.x, -toCamera.y, -toCamera.z};
    const Vec right = normalised(cross(forward, up));
    const Vec trueUp = cross(right, forward);

    const double ty = std::tan(kVerticalFov / 2) * kFill;
    const double tx = std::tan(kVerticalFov / 2) * std::max(aspect, 1e-6) * kFill;
    // The nearest distance at which every corner is inside both half angles,
    // and the corners' depths along the view for the clipping planes.
    double distance = 0, nearest = -1e300, farthest = 1e300;  // depth towards the camera
    for (int corner = 0; corner < 8; ++corner) {
        const Vec c = {(corner & 1 ? 1 : -1) * half[0] * f.scale, (corner & 2 ? 1 : -1) * half[1] * f.scale,
                       (corner & 4 ? 1 : -1) * half[2] * f.scale};
        const double x = dot(c, right), y = dot(c, trueUp), z = dot(c, toCamera);
        distance = std::max({distance, z + std::fabs(x) / tx, z + std::fabs(y) / ty});
        nearest = std::max(nearest, z);
        farthest = std::min(farthest, z);
    }
    const double zNear = std::max((distance - nearest) * 0.5, distance * 1e-3);
    const double zFar = (distance - farthest) * 1.5 + zNear;

    // view = translate(0, 0, -distance) * rotation(right, trueUp, -forward)
    const Vec axes[3] = {right, trueUp, toCamera};
    float *m = f.view;
    for (int row = 0; row < 3; ++row) {
        m[0 * 4 + row] = static_cast<float>(axes[row].x);
        m[1 * 4 + row] = static_cast<float>(axes[row].y);
        m[2 * 4 + row] = static_cast<float>(axes[row].z);
        m[3 * 4 + row] = 0;
        for (int col = 0; col < 3; ++col) f.normalMatrix[col * 3 + row] = m[col * 4 + row];
    }
    m[3 * 4 + 2] = static_cast<float>(-distance);
    m[3] = m[7] = m[11] = 0;
    m[15] = 1;

    const double cy = 1.0 / std::tan(kVerticalFov / 2);
    float *p = f.projection;
    p[0] = static_cast<float>(cy / std::max(aspect, 1e-6));
    p[5] = static_cast<float>(cy);
    p[10] = static_cast<float>(-(zFar + zNear) / (zFar - zNear));
    p[11] = -1;
    p[14] = static_cast<float>(-2 * zFar * zNear / (zFar - zNear));
    return f;
}

}  // namespace vz::render
