/*
 * Lays out a text once, renders it into an image and shows that image as a sprite. Building and
 * setting a new text follow the same path: layout, then image, then the sprite's size taken from
 * the image. The size asked for is kept in separate fields and is what each rendering uses.
 */
#include "plugins/ui2d/components/text/static_textrender.h"

#include "engineassets/sdl/backend_image.h"
#include "plugins/ui2d/components/ui.h"

namespace vantle::ui2d {

std::shared_ptr<StaticTextrender> StaticTextrender::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                           StaticTextOptions opts) {
  auto s = std::make_shared<StaticTextrender>();
  s->build(parent, ui, std::move(opts));
  return s;
}

void StaticTextrender::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, StaticTextOptions o) {
  std::shared_ptr<TextHost> host = o.host;
  // A host given in the options makes the UI manager unnecessary for the layout; without one, the
  // host comes from the UI.
  if (!host) {
    if (!ui_) throw UIValueError("A StaticTextrender needs the UI manager (or a text host) to lay out its text");
    host = textHost(*ui_);
  }
  text = o.text;
  is_colourised = o.is_colourised;
  background_colour = o.background_colour;
  text_width = o.width;
  text_height = o.height;
  TextrenderOpts t;
  t.text = o.text;  // the default box: lines wrap at 216 pixels
  t.is_colourised = o.is_colourised;
  t.font = o.font;
  t.plugin_ui_folder_path = o.plugin_ui_folder_path;
  t.default_colour = o.default_colour;
  t.default_colour2 = o.default_colour2;
  t.has_downarrow = o.has_downarrow;
  t.allow_spaces_at_line_start = o.allow_spaces_at_line_start;
  // The text is drawn into an image, so no vertices are needed.
  t.create_verts = false;
  textrender = std::make_shared<Textrender>(host, t);
  // Must run before the sprite options are filled, which read the width and height of img.
  createImage();
  SpriteOptions so = o.sprite;
  so.image = SpriteImage();  // the rendered picture, not a file
  so.width = Dim(double(img->width));
  so.height = Dim(double(img->height));
  so.base.left = o.left;
  so.base.top = o.top;
  Sprite::build(parent_el, ui_, so);
  onCreate();
}

void StaticTextrender::createImage() {
  img = renderTextImage(*textrender, boxOf(text_width), boxOf(text_height), background_colour, is_colourised);
}

void StaticTextrender::setText(const std::string& new_text) {
  text = new_text;
  textrender->text = new_text;
  // Layout must precede createImage, which draws from textrender, and the size can be read only
  // from the new image.
  textrender->layoutText();
  createImage();
  width = Dim(double(img->width));
  height = Dim(double(img->height));
  setImage(std::nullopt);
}

}  // namespace vantle::ui2d
