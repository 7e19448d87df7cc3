// Texture coordinates of one polygon from a texture layer: planar,
// cylindrical, spherical and cubic projection of the corners' positions, or
// the values of a UV map; then the seam, the optional shift into 0 ... 1 and
// the "TXUV" polygon tag that overrides them.
#include "shading/projection.h"

#include <cmath>
#include <cstring>

#include "core/decimal.h"
#include "objdb/db_internal.h"
#include "shading/shading.h"

namespace vz {
namespace {

constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;
constexpr double kInvPi = 0.3183098861837697;
constexpr double kTolerance = 1.1920928955078125e-07;

using Matrix = double[4][4];

void set_identity(Matrix &m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// m = r x m.
void combine(Matrix &m, const Matrix &r) {
    Matrix out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += r[i][k] * m[k][j];
            out[i][j] = sum;
        }
    std::memcpy(m, out, sizeof out);
}

// Rotation about one axis (0 x, 1 y, 2 z) by angle a, in row-vector form.
void rotate(Matrix &m, int axis, double a) {
    Matrix r;
    set_identity(r);
    const double c = std::cos(a), s = std::sin(a);
    switch (axis) {
        case 0: r[1][1] = c, r[1][2] = s, r[2][1] = -s, r[2][2] = c; break;
        case 1: r[0][0] = c, r[0][2] = -s, r[2][0] = s, r[2][2] = c; break;
        default: r[0][0] = c, r[0][1] = s, r[1][0] = -s, r[1][1] = c; break;
    }
    combine(m, r);
}

// p' = p x m, with row 3 as the translation.
void transform(const Matrix &m, const double p[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = p[0] * m[0][i] + p[1] * m[1][i] + p[2] * m[2][i] + m[3][i];
}

// a / s, where a zero size puts the axis at the texture's centre rather than
// at infinity.
double scaled(double a, double s) { return s != 0.0 ? a / s : 0.0; }

double heading(double a, double c) {
    if (a == 0.0 && c == 0.0) return 0.0;
    if (c == 0.0) return a > 0.0 ? -kHalfPi : kHalfPi;
    const double t = std::atan(a / c);
    return c >= 0.0 ? -t : kPi - t;
}

double pitch(double a, double b, double c) {
    if (a == 0.0 && c == 0.0) return b >= 0.0 ? kHalfPi : -kHalfPi;
    return std::atan(b / std::sqrt(a * a + c * c));
}

double around_u(double h, double wrap) {
    double u = 1.0 - h / (2.0 * kPi);
    return wrap != 1.0 ? u * wrap : u;
}

// A value within the tolerance of a whole number becomes that number.
double snap(double x) {
    if (!std::isfinite(x)) return x;
    const double whole = std::round(x);
    return std::fabs(x - whole) < kTolerance ? whole + 0.0 : x;
}

int dominant_axis(const double n[3]) {
    const double x = std::fabs(n[0]), y = std::fabs(n[1]), z = std::fabs(n[2]);
    if (x > y && x > z) return 0;
    return z >= y ? 2 : 1;
}

void project_point(const ProjectionSetup &s, int type, int axis, const double position[3], CornerResult &r) {
    double placed[3];
    transform(s.placement, position, placed);
    for (int i = 0; i < 3; ++i) placed[i] -= s.center[i];
    double p[3];
    transform(s.rotation, placed, p);
    const double x = p[0], y = p[1], z = p[2];
    double u = 0.0, v = 0.0;
    if (type == kProjectPlanar) {
        u = (axis == 0 ? scaled(z, s.size[2]) : scaled(x, s.size[0])) + 0.5;
        v = (axis == 1 ? scaled(z, s.size[2]) : scaled(y, s.size[1])) + 0.5;
    } else if (type == kProjectCylindrical) {
        double h, along;
        switch (axis) {
            case 0: h = heading(z, -y), along = scaled(x, s.size[0]); break;
            case 1: h = heading(-x, z), along = scaled(y, s.size[1]); break;
            default: h = heading(-x, -y), along = scaled(z, s.size[2]); break;
        }
        u = around_u(h, s.wrapWidth);
        v = 0.5 + along;
    } else {
        double a, b, c;
        switch (axis) {
            case 0: a = z, b = x, c = -y; break;
            case 1: a = -x, b = y, c = z; break;
            default: a = -x, b = z, c = -y; break;
        }
        u = around_u(heading(a, c), s.wrapWidth);
        const double height = s.wrapHeight != 1.0 ? s.wrapHeight : 1.0;
        v = 1.0 - (0.5 - pitch(a, b, c) * kInvPi) * height;
    }
    r.u = snap(u);
    r.v = snap(v);
    r.w = 1.0;
}

// Where some value reaches the wrap amount, the values at or past it may be
// taken back by one wrap; the polygon keeps whichever set spreads less, so a
// polygon across the seam continues past it instead of jumping back.
void handle_seam(CornerResult *out, int32_t n, double CornerResult::*field, double wrap) {
    const double edge = wrap - kTolerance;
    bool reaches = false;
    for (int32_t k = 0; k < n && !reaches; ++k) reaches = out[k].*field >= edge;
    if (!reaches) return;
    auto taken_back = [&](double x) {
        if (!(x >= edge)) return x;
        x -= wrap;
        return std::fabs(x) < kTolerance ? 0.0 : x;
    };
    double min1 = out[0].*field, max1 = min1;
    double min2 = taken_back(min1), max2 = min2;
    for (int32_t k = 1; k < n; ++k) {
        const double x = out[k].*field, y = taken_back(x);
        min1 = std::fmin(min1, x), max1 = std::fmax(max1, x);
        min2 = std::fmin(min2, y), max2 = std::fmax(max2, y);
    }
    if (!(max2 - min2 <= max1 - min1)) return;
    for (int32_t k = 0; k < n; ++k) out[k].*field = taken_back(out[k].*field);
}

// Whole units off every value so that the smallest lies in 0 ... 1: the
// result of adding 1 while some value is negative and then taking off the
// smallest value's whole part, computed in one step.
void shift_into_unit(CornerResult *out, int32_t n, double CornerResult::*field) {
    double smallest = out[0].*field;
    for (int32_t k = 1; k < n; ++k) smallest = std::fmin(smallest, out[k].*field);
    if (!std::isfinite(smallest)) return;
    const double whole = std::floor(smallest);
    if (whole == 0.0) return;
    for (int32_t k = 0; k < n; ++k) out[k].*field -= whole;
}

// The numbers of a "TXUV" polygon tag, read in pairs as (u, v) for the
// corners in order. A word that is not a number reads as 0.
void apply_tag(const char *text, CornerResult *out, int32_t n) {
    const char *cursor = text;
    auto next_number = [&](double &value) {
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (!*cursor) return false;
        const char *end = cursor;
        while (*end && *end != ' ' && *end != '\t') ++end;
        value = 0.0;
        decimal::from_chars(cursor, end, value);
        cursor = end;
        return true;
    };
    for (int32_t k = 0; k < n; ++k) {
        double u, v;
        if (!next_number(u) || !next_number(v)) return;
        out[k].u = u;
        out[k].v = v;
        out[k].w = 1.0;
    }
}

// The discontinuous value of (point, polygon) wins over the point's value; a
// map with fewer than two values per entry has no (u, v) to give.
const float *uv_value(ObjectDatabase *db, Vmad *mad, Vmap *map, int32_t point, int32_t polygon) {
    if (mad && mad->dimension >= 2)
        if (const float *v = GetVmadValue(db, mad, point, polygon)) return v;
    if (map && map->dimension >= 2) return GetVmapValue(db, map, point);
    return nullptr;
}

}  // namespace

void projection_prepare(ObjectDatabase *db, const TextureLayer *texture, ProjectionSetup *setup) {
    *setup = ProjectionSetup{};
    setup->texture = texture;
    if (!texture) return;
    setup->type = texture->projection;
    setup->axis = texture->axis <= 2 ? texture->axis : 2;
    std::memcpy(setup->placement, texture->transform, sizeof setup->placement);
    set_identity(setup->rotation);
    rotate(setup->rotation, 0, -static_cast<double>(texture->rotation[1]));
    rotate(setup->rotation, 1, static_cast<double>(texture->rotation[0]));
    rotate(setup->rotation, 2, -static_cast<double>(texture->rotation[2]));
    for (int i = 0; i < 3; ++i) {
        setup->size[i] = texture->size[i];
        setup->center[i] = texture->center[i];
    }
    setup->wrapWidth = texture->wrapWidthAmount;
    setup->wrapHeight = texture->wrapHeightAmount;
    if (setup->type == kProjectUV && db->currentLayer) {
        setup->uvMap = FindVmap(db, VZ_ID_TXUV, texture->uvMapName);
        setup->uvMad = FindVmad(db, VZ_ID_TXUV, texture->uvMapName);
    }
    setup->tagMap = db->currentLayer ? GetNextPolygonTagMap(db, nullptr, VZ_ID_TXUV) : nullptr;
}

DbError projection_run(ObjectDatabase *db, const ProjectionSetup &setup, uint32_t flags, int32_t polygonIndex,
                       CornerResult *out) {
    const Layer *layer = db->currentLayer;
    const Polygon &p = layer->polygons[polygonIndex];
    const int32_t n = p.vertexCount;
    if (n <= 0) return DB_OK;
    if (!p.points) return DB_ERR_PARAM;
    for (int32_t k = 0; k < n; ++k) out[k] = CornerResult{p.points[k], 0.0, 0.0, 1.0};

    DbError result = DB_OK;
    int type = setup.type;
    int axis = setup.axis;
    if (type == kProjectCubic) {
        type = kProjectPlanar;
        axis = dominant_axis(p.normal);
    }
    switch (type) {
        case kProjectUV:
            for (int32_t k = 0; k < n; ++k) {
                if (const float *value = uv_value(db, setup.uvMad, setup.uvMap, p.points[k], polygonIndex)) {
                    out[k].u = value[0];
                    out[k].v = value[1];
                } else {
                    result = DB_ERR_UV_MISSING;
                }
            }
            break;
        case kProjectPlanar:
        case kProjectCylindrical:
        case kProjectSpherical:
            for (int32_t k = 0; k < n; ++k) {
                if (!in_range(p.points[k], layer->pointCount)) return DB_ERR_PARAM;
                const Point &point = layer->points[p.points[k]];
                const double position[3] = {point.x, point.y, point.z};
                project_point(setup, type, axis, position, out[k]);
            }
            break;
        default:
            // Front projection depends on the camera, which the object does
            // not know; other values are not projections.
            return DB_ERR_UNKNOWN_TYPE;
    }
    if (type == kProjectCylindrical || type == kProjectSpherical) handle_seam(out, n, &CornerResult::u, setup.wrapWidth);
    if (type == kProjectSpherical) handle_seam(out, n, &CornerResult::v, setup.wrapHeight);
    if (flags & kProjectShift) {
        shift_into_unit(out, n, &CornerResult::u);
        shift_into_unit(out, n, &CornerResult::v);
    }
    if (setup.tagMap)
        if (const Tag *tag = GetPolygonTag(db, setup.tagMap, polygonIndex)) apply_tag(tag->text, out, n);
    return result;
}

}  // namespace vz
