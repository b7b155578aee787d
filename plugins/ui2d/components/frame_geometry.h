// The nine-part layout of a frame image. Frame images are drawn for a fixed
// 64 x 48 layout (left column 16, right column 32, top and bottom rows 16),
// whatever the file's real size; corners and edges keep their pixel size and
// only the middle column and row stretch.
#pragma once

#include <array>
#include <vector>

namespace vantle::ui2d {

struct FrameGeometry {
  // Column widths (left, middle, right) and row heights (top, middle, bottom).
  std::array<double, 3> cols{}, rows{};
  // Texture splits: s at the column edges, t at the row edges (t = 1 is the
  // image's top edge).
  double s1 = 0, s2 = 0, t1 = 0, t2 = 0;
  // Nine parts, top row first, each two triangles of (x, y, s, t): 216 floats.
  std::vector<float> verts;
};

constexpr double kFrameImageWidth = 64, kFrameImageHeight = 48;

FrameGeometry frameGeometry(double width, double height);

}  // namespace vantle::ui2d
