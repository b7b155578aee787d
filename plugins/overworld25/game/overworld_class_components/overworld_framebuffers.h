// The overworld's off-screen buffers and their compositing: the scene is
// drawn into textures, then one full-window quad puts them together (dark
// rims round outlined props, debug drawing on top) into the UI's state-render
// element or the window. The same compositor builds the reflection image,
// one mirrored scene per reflection plane.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engineassets/bindings/py_state.h"
#include "engineassets/gl/framebuffer.h"
#include "engineassets/gl/shader.h"

namespace vantle::overworld25 {

class Overworld;

class VANTLE_PY_HIDDEN OverworldFramebuffers : public FramebufferState {
 public:
  ~OverworldFramebuffers() override = default;

  // "Overworld Lighting": owns the eight composite textures.
  std::shared_ptr<AShader> composite_shader;

  void setupFrameBuffers();
  void setupRenderCompositeShader();
  void setupRenderCompositeBuffers();
  void resize();
  // Binds the output target (the state-render element or the window).
  void clearFramebuffers();
  // Writes "buffer_NAME" or "b_N_NAME", "_D" for depth, "_SUFFIX", ".png" in
  // the working folder; returns the path, or nothing when the read failed.
  std::optional<std::string> saveBufferToImage(const std::string& name, int64_t number = 0, bool depth = false,
                                               const std::optional<std::string>& suffix = std::nullopt);
  static std::string bufferImageName(const std::string& name, int64_t number = 0, bool depth = false,
                                     const std::optional<std::string>& suffix = std::nullopt);
  // Every registered framebuffer, as the "b" key saves them.
  void saveAllBuffers();
  void mergeBuffersIntoComposite(std::optional<double> plane = std::nullopt);
  void drawReflectionRenders();
  // The rectangle of a plane's mirrored picture that the composite can read
  // (pixels x0, y0, x1, y1, inclusive, rows from the bottom), found from the
  // reflection map's pixels of that plane that may show a reflection (blue
  // not blank); nothing when none does.
  static std::optional<std::array<int, 4>> mirrorWindow(const std::vector<uint8_t>& reflection_map_rgba, int width,
                                                        int height, double plane_id);
  // While a mirror is drawn, its window in normalised device coordinates
  // (x0, y0, x1, y1): the maps leave out chunks wholly outside it.
  std::optional<std::array<double, 4>> mirror_view_ndc;
  void drawMirror(double plane);
  void reflectionDraw(double plane);
  std::string ownerClassName() const override { return "Overworld"; }

  // Projections (the overworld's 3D and 2D set-up).
  void setup3D();
  void setup2D();

 private:
  Overworld& ow();
  std::vector<uint8_t> reflection_map_pixels_;
};

}  // namespace vantle::overworld25
