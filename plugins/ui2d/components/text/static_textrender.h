// StaticTextrender: a text rendered once into an image and shown as a UI
// sprite; setText renders it again.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "plugins/ui2d/components/sprite.h"
#include "plugins/ui2d/components/text/textrender.h"

namespace pybind11 {
class module_;
}

namespace vantle::ui2d {

struct StaticTextOptions {
  std::string text;
  Dim left = 16, top = 10;
  bool is_colourised = true;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  Value default_colour = vantle::List{Value(90), Value(82), Value(82)};
  Value default_colour2;
  std::array<int, 4> background_colour{0, 0, 0, 0};
  // The picture's size; "auto": the text's extent.
  Dim width = AUTO, height = AUTO;
  bool has_downarrow = false;
  bool allow_spaces_at_line_start = true;
  // Sprite options (scale, tint) and the element's (id, callbacks, ...).
  SpriteOptions sprite;
  std::shared_ptr<TextHost> host;
};

class StaticTextrender : public Sprite {
 public:
  static std::shared_ptr<StaticTextrender> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                  StaticTextOptions opts = {});
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, StaticTextOptions opts);

  std::string text;
  std::shared_ptr<Textrender> textrender;
  bool is_colourised = true;
  std::array<int, 4> background_colour{0, 0, 0, 0};
  // The size asked for, kept apart from the sprite's size (which follows
  // the picture) so a new text is not cut to the old picture's size.
  Dim text_width = AUTO, text_height = AUTO;

  // Renders the laid-out text into img.
  void createImage();
  void setText(const std::string& new_text);
  std::string className() const override { return "StaticTextrender"; }
};

void bindStaticTextrender(pybind11::module_& m);

}  // namespace vantle::ui2d
