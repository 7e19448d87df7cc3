// The camera that frames a box from one of the views: positions are first
// moved and scaled so the box sits at the origin with its largest half side 1
// (in double precision, so huge coordinates stay finite), then seen in
// perspective from a distance at which every corner of the box is inside the
// picture.
#pragma once

#include "render/render.h"

namespace vz::render {

struct Framing {
    double center[3] = {0, 0, 0};
    double scale = 1;          // normalised = (position - center) * scale
    float view[16] = {};       // column-major, normalised space to eye space
    float projection[16] = {};
    float normalMatrix[9] = {};  // column-major rotation of view
};

// The framing of the box [lo, hi] (finite values; lo <= hi) for a picture of
// the given width / height ratio.
Framing frame_box(const double lo[3], const double hi[3], View view, double aspect);

}  // namespace vz::render
