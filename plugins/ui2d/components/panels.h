// Decorative elements for menus:
// - Titan: a creature picture standing on its element position that keeps
//   breathing (stretching taller and thinner and back) between key frames,
//   with tweenable size, position, opacity and colour overlay;
// - ParticleSystem: a short sprite-sheet particle effect whose behaviour
//   comes from a Python description script of the project; it deletes
//   itself when it is over.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/ui2d/components/ui_element.h"

namespace pybind11 {
class dict;
}
namespace vantle {
class Image;
}

namespace vantle::ui2d {

// One cell at one key frame: offset x, y, size factors w, h, rotation
// (radians) and visibility.
using Transform = std::array<double, 6>;
Transform transform(double x = 0, double y = 0, double w = 1, double h = 1, double rot = 0, double visible = 1);
// Component by component: equal pairs stay, others blend by mixamt.
Transform mix(const Transform& a, const Transform& b, double mixamt);

// The key-frame clock of a panel, apart from its drawing.
struct KeyFrame {
  double duration_ms;
  std::vector<Transform> cells;
};
struct TitanAnimation {
  std::vector<KeyFrame> anim_data;
  size_t current_anim_key = 0, next_anim_key = 0;
  double current_anim_frame = 0, max_anim_frames = 0;
  double speed = 1;
  std::optional<double> prev_speed;
  double speedAdjustedMaxFrames() const { return max_anim_frames / speed; }
  // One drawn frame: advances the clock and gives each cell's transform.
  std::vector<Transform> step();
  void pause();
  void resume();
};

struct TitanOptions {
  std::string titan_id;
  double scale = 1;
  std::string variant = "normal", gender = "female", side = "front";
  ElementOptions base;
};

class Titan : public UIElement {
 public:
  static std::shared_ptr<Titan> create(const std::shared_ptr<UIElement>& parent, UI* ui, TitanOptions opts);
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, TitanOptions opts);

  std::string titan_id, variant, gender, side;
  double start_scale = 1, scale_w = 1, scale_h = 1;
  double titan_height = 40;
  std::shared_ptr<Image> texture;
  std::array<double, 4> colour{0, 0, 0, 0};  // overlay red, green, blue (0..1), strength
  // Per cell: source x, y, width, height, origin x, y, offset x, y.
  std::vector<std::array<double, 8>> cells;
  std::vector<std::shared_ptr<AShader>> shaders;
  TitanAnimation anim;

  // The creature image: plugins/titanbattle/img/<side>/<gender>/<variant>/<id>.png
  // under the engine folder.
  std::string imagePath() const;
  void buildShaders();
  void setPos() override;
  void setScale();
  void setOpacity(double opacity) override;
  void setAlpha();
  void setColour(const std::vector<double>& colour);
  // The current value of "height", "width", "opacity", "left", "top",
  // "bottom" or "colouropacity"; nothing for other names.
  std::optional<double> getTweenable(const std::string& name) const;
  void setHeight(double v);
  void setWidth(double v);
  void setLeft(double v);
  void setTop(double v);
  void setBottom(double v);
  void setColourOpacity(double v);
  void pause() { anim.pause(); }
  void resume() { anim.resume(); }
  void draw() override;
  void destroy(bool ignore_parent = false) override;
  std::string className() const override { return "Titan"; }
};

class ParticleSystem;

// One particle of a system (not an element).
struct Particle {
  ParticleSystem* emitter = nullptr;
  int64_t id = 0;
  double x = 0, y = 0, depth = 0;
  double scale_width = 1, scale_height = 1;
  double rotation = 0;  // radians
  double alpha = 1;
  bool visible = true;
  double normaled_col = 0, normaled_row = 0;
  int64_t col = 0, row = 0;

  // One cell index (column n mod cols, row n div cols), or column and row;
  // a cell outside the sheet is ignored.
  void setImage(int64_t n);
  void setImage(int64_t col, int64_t row);
  void setPos(std::optional<double> x, std::optional<double> y, std::optional<double> z = std::nullopt);
  void move(double x = 0, double y = 0, double z = 0);
  // Degrees, taken mod 360.
  void setRotation(double degrees);
  void rotate(double degrees);
  void setScales(std::optional<double> w, std::optional<double> h);
  void setScale(double both);
  void resize(double w, std::optional<double> h = std::nullopt);
  void setAlpha(double a);
  void hide() { visible = false; }
  void show() { visible = true; }
  void draw();
};

struct ParticleSystemOptions {
  std::string system;  // description path below the particles folder ("sparks" or "fx/sparks")
  std::optional<std::string> plugin_ui_folder_path;
  async::AsyncList args;
  double scale = 1;
  Callback oncomplete;
  std::optional<std::string> queue;
  ElementOptions base;  // id, left, top, zindex, hidden, opacity, callbacks
};

class ParticleSystem : public UIElement {
 public:
  static std::shared_ptr<ParticleSystem> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                ParticleSystemOptions opts);
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, ParticleSystemOptions opts);

  bool ready = false;
  double scale = 1;
  Callback oncomplete;
  std::optional<std::string> queue;
  int64_t frame = 0;
  int64_t rows = 1, cols = 1;
  int64_t particlecount = 0;
  Callback onframe;
  int64_t duration = 0, maxframes = 0;
  std::string system;
  std::optional<std::string> plugin_ui_folder_path;
  async::AsyncList args;
  std::string image;
  std::shared_ptr<Image> texture;
  std::vector<std::shared_ptr<Particle>> particles;
  double speed = 1, max_anim_frames = 0;
  // Every entry the description returned (a script dict), or null.
  std::shared_ptr<void> fields;
  bool broken = false;  // the description failed: the system only finishes

  // The description script's file.
  std::string descriptionPath() const;
  void loadSystem();
  void adoptFields(const pybind11::dict& fields);
  void buildParticles();
  void buildShader();
  void setEmitterData();
  void setPos() override;
  void setScale();
  void setOpacity(double opacity) override;
  void setAlpha();
  double speedAdjustedMaxFrames() const { return max_anim_frames / speed; }
  void draw() override;
  std::string className() const override { return "ParticleSystem"; }
};

}  // namespace vantle::ui2d
