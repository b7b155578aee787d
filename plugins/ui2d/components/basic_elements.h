// The simple element kinds: Rect (a solid coloured rectangle), Background
// (an image repeated over an area that can scroll by itself) and List (an
// invisible container lining its children up with spacing and alignment).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "plugins/ui2d/components/ui_element.h"

namespace vantle {
class Image;
}

namespace vantle::ui2d {

struct RectOptions {
  std::vector<double> colour{255, 255, 255};
  double width = 1, height = 1;
  ElementOptions base;  // id and the other element options
};

class Rect : public UIElement {
 public:
  static std::shared_ptr<Rect> create(const std::shared_ptr<UIElement>& parent, UI* ui, RectOptions opts = {});
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, RectOptions opts);
  std::string className() const override { return "Rect"; }
  bool batchInto(draw::Batch& batch) override;

  std::array<double, 3> colour{255, 255, 255};
  std::array<double, 3> startcolour{255, 255, 255};

  void setPos() override;
  void setOpacity(double opacity) override;
  void setAlpha();
  // setColour(): sends the colour and alpha. A list of 3 replaces the
  // colour; of 4, the fourth is an alpha 0..255 that sets the opacity
  // (not clamped). Other lengths change nothing.
  void setColour();
  void setColour(const std::vector<double>& c);
  void setSize(std::optional<Dim> w = std::nullopt, std::optional<Dim> h = std::nullopt) override;
  void setWidth(double w);
  void setHeight(double h);
  void show() override;
  void draw() override;
  void createShader();
  std::string shaderName() const;
  // Whole pixels sent for a size: nearest, halves to even, at least 0.
  static int64_t wholeSize(double v);
};

constexpr int BG_STATIC = 0;
constexpr int BG_SCROLL = 1;
constexpr int BG_FUNCTION = 2;

struct BackgroundOptions {
  double width = 1, height = 1;
  // A path: a list is joined onto the project's ui2d/backgrounds folder, a
  // name without "/" is a file there, anything else is used as it is.
  std::vector<std::string> image;
  // Nothing, a pair of pixel steps per frame, or callback code (text).
  async::AsyncValue auto_scroll;
  ElementOptions base;
};

class Background : public UIElement {
 public:
  static std::shared_ptr<Background> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                            BackgroundOptions opts);
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, BackgroundOptions opts);
  std::string className() const override { return "Background"; }

  std::string imagepath;
  std::shared_ptr<Image> img;
  async::AsyncValue auto_scroll;
  int scroll_mode = BG_STATIC;
  // The texture offset: pixels in BG_SCROLL, texture units in BG_FUNCTION.
  std::array<double, 2> bg_scroll_pos{0, 0};
  std::array<double, 2> image_scalar{1, 1};
  std::array<double, 2> image_size{1, 1};

  static std::string resolvePath(UI& ui, const std::vector<std::string>& image);
  void setSize(std::optional<Dim> w = std::nullopt, std::optional<Dim> h = std::nullopt) override;
  void setPos() override;
  void setOpacity(double opacity) override;
  void update(int64_t frame = -1) override;
  void draw() override;
  void createShader();
  // Rows (x, y, s, t) of the element's quad for the current size.
  std::vector<std::vector<float>> vertices() const;
};

struct ListOptions {
  std::string orientation = "vertical";
  std::string align = "top";
  double spacing = 0;
  ElementOptions base;
};

class List : public UIElement {
 public:
  static std::shared_ptr<List> create(const std::shared_ptr<UIElement>& parent, UI* ui, ListOptions opts = {});
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, ListOptions opts);
  std::string className() const override { return "List"; }
  // Draws with the base draw: nothing without a shader of its own.
  bool batchInto(draw::Batch&) override { return !shader; }

  std::string orientation = "vertical";
  std::string align = "top";
  double spacing = 0;

  void positionItems();
  void append(const std::shared_ptr<UIElement>& child, int64_t position = -1) override;
  void remove(const std::shared_ptr<UIElement>& child) override;
  void clear(bool and_delete = true);
  void setWidth(double w);
  void setHeight(double h);
  void setSize(std::optional<Dim> w = std::nullopt, std::optional<Dim> h = std::nullopt) override;
};

}  // namespace vantle::ui2d
