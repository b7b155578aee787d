// UI sprites: one image at the element's position, scaled from its top-left
// corner, with opacity and an optional tint; and sprite maps, which show one
// cell of an evenly divided sheet and can play named cell animations.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plugins/ui2d/components/sprite_cells.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle {
class Image;
}

namespace vantle::ui2d {

class Sprite;

// Tint modes by index: nothing (no tint), "normal", "screen", "multiply".
extern const std::vector<std::optional<std::string>> TINT_MODES;
// The index of a mode name; nothing is 0. Raises std::invalid_argument for
// an unknown name.
int tintModeIndex(const std::optional<std::string>& mode);

// Where a sprite's picture comes from: a path or a file in the project's UI
// "sprites" folder (text), folder parts under that folder (list), or a
// function of the half-built sprite that returns the path (a "$" list).
struct SpriteImage {
  std::variant<std::string, std::vector<std::string>, std::function<std::string(Sprite&)>> source;
  SpriteImage() : source(std::string()) {}
  SpriteImage(std::string path) : source(std::move(path)) {}
  SpriteImage(const char* path) : source(std::string(path)) {}
  SpriteImage(std::vector<std::string> parts) : source(std::move(parts)) {}
  SpriteImage(std::function<std::string(Sprite&)> fn) : source(std::move(fn)) {}
};

struct SpriteOptions {
  SpriteImage image;
  std::optional<Dim> width, height;                 // nothing or auto: the image's
  std::optional<std::pair<double, double>> scale;   // nothing: (1, 1)
  std::array<double, 4> tint_colour{0, 0, 0, 0};
  std::optional<std::string> tint_mode;
  ElementOptions base;
};

class Sprite : public UIElement {
 public:
  static std::shared_ptr<Sprite> create(const std::shared_ptr<UIElement>& parent, UI* ui, SpriteOptions opts = {});
  // Construction steps on an object already made (create, or a script
  // constructor); onCreate is the caller's, as only a plain sprite calls it.
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, SpriteOptions opts);

  std::shared_ptr<Image> img;
  std::string image_path;
  std::pair<double, double> scale{1, 1};
  std::array<double, 4> tint_colour{0, 0, 0, 0};
  std::optional<std::string> tint_mode;
  std::vector<float> vbo;

  // The path an image option names (the "$" form is resolved against this sprite).
  std::string resolveImagePath(const SpriteImage& image);

  virtual void createVBO();
  virtual void createShader();
  // A path taken as it is; nothing keeps the current image.
  virtual void setImage(const std::optional<std::string>& new_image = std::nullopt);
  void setTint(const std::optional<std::array<double, 4>>& colour = std::nullopt,
               const std::optional<std::string>& mode = std::nullopt);
  // Clears the tint mode back to nothing (no tint).
  void clearTintMode();
  void setTintIntensity(double amt);
  void setPos() override;
  void setScale(const std::optional<std::pair<double, double>>& new_scale = std::nullopt);
  void setOpacity(double opacity) override;
  void setAlpha();
  void draw() override;
  bool batchInto(draw::Batch& batch) override;
  std::string className() const override { return "Sprite"; }

  double pixelWidth() const { return width.isAuto() ? 0 : width.value; }
  double pixelHeight() const { return height.isAuto() ? 0 : height.value; }

 protected:
  void loadImage(const std::string& path);
  // Shader sources: the texel lookup is the only part a subclass changes.
  std::string vertexSource() const;
  std::string fragmentSource(const std::string& extra_uniforms, const std::string& texcoord_expr) const;
  void finishShader();  // position, alpha, scale, tint, mask
  // The image the texture was last filled from, and the texture then: two
  // sprites whose textures hold the same image share one in a batch.
  const void* tex_source_ = nullptr;
  unsigned tex_filled_ = 0;
  bool cell_shader_ = false;  // the shader shows one cell (a sprite map's)
  void noteTexture();
};

struct SpriteMapOptions {
  int64_t cols = 1, rows = 1;
  std::vector<std::string> names;
  int64_t row = 0, col = 0;
  std::optional<std::string> start_on;
  std::map<std::string, CellAnimation> animations;
  std::optional<std::string> animation;
  SpriteOptions sprite;
};

class SpriteMap : public Sprite {
 public:
  static std::shared_ptr<SpriteMap> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                           SpriteMapOptions opts = {});
  // Construction on an object already made, onCreate included.
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, SpriteMapOptions opts);

  SpriteCells cells;

  void setSprite(const std::string& name);
  void setSprite(int64_t index);
  void setSprite(int64_t col, int64_t row);
  void updateFrameDisplay();
  void update(int64_t frame = -1) override;
  void setAnimation(const std::optional<std::string>& animation_name);
  void setImage(const std::optional<std::string>& new_image = std::nullopt) override;
  void createShader() override;
  std::string className() const override { return "SpriteMap"; }

 private:
  void fitCell();  // cell size and vertex list from the image
};

}  // namespace vantle::ui2d
