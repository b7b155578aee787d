/*
 * Splits a box into a three by three grid and emits each cell as two triangles, pairing pixel
 * edges with texture edges.
 */
#include "plugins/ui2d/components/frame_geometry.h"

namespace vantle::ui2d {

FrameGeometry frameGeometry(double width, double height) {
  FrameGeometry g;
  // Too small for both fixed rows: each takes half and nothing stretches.
  if (height < 32)
    g.rows = {height / 2, 0, height / 2};
  else
    g.rows = {16, height - 32, 16};
  if (width < 32)
    g.cols = {width / 2, 0, width / 2};
  else if (width < 48)
    g.cols = {16, 0, width - 16};
  else
    g.cols = {16, width - 48, 32};

  // Splits follow the actual sizes, so small boxes crop the border instead of squeezing it. Width
  // 40 gives columns 16, 0, 24, hence s1 = 0.25 and s2 = 40/64 = 0.625.
  g.s1 = g.cols[0] / kFrameImageWidth;
  g.s2 = (kFrameImageWidth - g.cols[2]) / kFrameImageWidth;
  g.t1 = 1 - g.rows[0] / kFrameImageHeight;
  g.t2 = g.rows[2] / kFrameImageHeight;

  const double xs[4] = {0, g.cols[0], g.cols[0] + g.cols[1], g.cols[0] + g.cols[1] + g.cols[2]};
  const double ys[4] = {0, g.rows[0], g.rows[0] + g.rows[1], g.rows[0] + g.rows[1] + g.rows[2]};
  const double ss[4] = {0, g.s1, g.s2, 1};
  const double ts[4] = {1, g.t1, g.t2, 0};
  g.verts.reserve(216);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Takes edge indices from 0 to 3. Empty middle cells are emitted too, keeping the count at
      // 216.
      auto put = [&](int cx, int ry) {
        g.verts.push_back(float(xs[cx]));
        g.verts.push_back(float(ys[ry]));
        g.verts.push_back(float(ss[cx]));
        g.verts.push_back(float(ts[ry]));
      };
      // top-left, bottom-left, top-right; top-right, bottom-left, bottom-right
      put(c, r), put(c, r + 1), put(c + 1, r);
      put(c + 1, r), put(c, r + 1), put(c + 1, r + 1);
    }
  return g;
}

}  // namespace vantle::ui2d
