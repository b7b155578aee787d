// Frame: the border and background of text and answer boxes, drawn from one
// small frame image cut into nine parts (fixed corners and edges, stretched
// middle). Frames ignore masks: a box's frame is never clipped by its parent.
#pragma once

#include <epoxy/gl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/ui2d/components/ui_element.h"

namespace vantle {
class Image;
}

namespace vantle::ui2d {

struct FrameOptions {
  std::string img = "bwspeech";                      // frame type
  std::optional<std::string> plugin_ui_folder_path;  // nothing: the project's UI folder
  double width = 256, height = 48;
  double startat = 0;
  ElementOptions base;  // left and top are the frame's position
};

class Frame : public UIElement {
 public:
  static std::shared_ptr<Frame> create(const std::shared_ptr<UIElement>& parent, UI* ui, FrameOptions opts = {});
  // Construction on an object already made, onCreate included.
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, FrameOptions opts);

  std::string img;
  std::string path;  // the folder holding the frame images
  double startat = 0;
  bool visible = false;
  std::vector<float> verts;
  std::shared_ptr<Image> teximg;

  // The file a frame type names: in `path`; when the project has no such
  // file, the plugin's own frame of that name.
  std::string imageFile() const;
  void create();
  void activate();
  void setOpacity(double opacity) override;
  void setPos() override;
  bool batchInto(draw::Batch& batch) override;
  std::string className() const override { return "Frame"; }

 private:
  GLuint tex_filled_ = 0;  // the texture create() filled from teximg
};

}  // namespace vantle::ui2d
