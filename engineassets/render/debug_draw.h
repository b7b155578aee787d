// Coloured 3D line segments and round dots drawn over a scene for
// debugging. Each can follow a live value so it moves with its object.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engineassets/globjects/vector3.h"

namespace vantle {

// Floats per vertex: position (3), colour (3), is_active (1).
constexpr int DEBUG_STRIDE = 7;
using DebugRow = std::array<float, DEBUG_STRIDE>;
using RGB = std::array<double, 3>;
// Reads the tracked value now.
using DebugTracker = std::function<Vector3()>;

struct DebugLine {
  int id = 0;
  Vector3 position, vector;
  RGB start_colour{1, 1, 1}, end_colour{1, 1, 1};
  DebugTracker track_obj, track_pos;
};

struct DebugDot {
  int id = 0;
  Vector3 position;
  RGB colour{1, 1, 1};
  DebugTracker track_pos;
};

// Where drawing happens: two vertex lists, "lines" and "dots".
class DebugDrawRenderer {
 public:
  virtual ~DebugDrawRenderer() = default;
  // New storage for the whole list.
  virtual void remake(bool lines, const std::vector<DebugRow>& rows) = 0;
  // Rows from first_row on, replaced in place.
  virtual void slice(bool lines, size_t first_row, const std::vector<DebugRow>& rows) = 0;
  virtual void draw() = 0;
};

class DebugDraw {
 public:
  explicit DebugDraw(std::shared_ptr<DebugDrawRenderer> renderer = nullptr);

  std::map<int, DebugLine> lines;
  std::vector<int> free_lines;
  std::vector<DebugRow> lines_verts;
  int line_stride = DEBUG_STRIDE;
  std::map<int, DebugDot> dots;
  std::vector<int> free_dots;
  std::vector<DebugRow> dots_verts;
  int dot_stride = DEBUG_STRIDE;
  std::shared_ptr<DebugDrawRenderer> renderer;

  // Colours: none (white), or start and end colour.
  int addLine(const Vector3& position, const Vector3& vector, std::optional<std::pair<RGB, RGB>> colours = {},
              DebugTracker track_pos = {}, DebugTracker track_obj = {});
  void removeLine(int line_id);
  int addDot(const Vector3& position, RGB colour = {1, 1, 1}, DebugTracker track_pos = {});
  void removeDot(int dot_id);
  void update();
  void draw();
  int getNextLineID();
  int getNextDotID();
  void updateLineVerts(int line_id, bool force_update = false);
  void updateDotVerts(int dot_id, bool force_update = false);
};

}  // namespace vantle

namespace vantle {
// GLSL 120 sources: lines, and dots shaded by the dot picture.
extern const char* const DEBUG_VERTEX_SOURCE;
extern const char* const DEBUG_DOT_VERTEX_SOURCE;
extern const char* const DEBUG_LINE_FRAGMENT_SOURCE;
extern const char* const DEBUG_DOT_FRAGMENT_SOURCE;

class AShader;

// Draws debug lines and dots through two shaders, "debug_lines" and
// "debug_dots". Needs a current GL context.
class DebugDrawShaders : public DebugDrawRenderer {
 public:
  // dot_path empty: "debug_dot.png" in the engine's engineassets/images.
  explicit DebugDrawShaders(const std::string& dot_path = "");
  std::shared_ptr<AShader> line_shader, dot_shader;
  void remake(bool lines, const std::vector<DebugRow>& rows) override;
  void slice(bool lines, size_t first_row, const std::vector<DebugRow>& rows) override;
  void draw() override;
};

// Where the dot picture is looked for by default.
std::string debugDotPath();
}  // namespace vantle
