// UI elements that show laid-out text:
// - AnimatedTextrender writes its text letter by letter inside a box,
//   pausing when the box is full or a paragraph ends (or shows it all at
//   once without letter-by-letter writing);
// - DynamicTextrender shows a one-line text the game replaces often, and
//   can swap the glyphs of a fixed-length text without a new layout.
// Both draw the layout's vertex list with the text shader: a 16-colour
// table, shaking letters, clipping to the box, two-tone glyphs.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/ui2d/components/text/letter_writer.h"
#include "plugins/ui2d/components/text/textrender.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle {
class AShader;
}

namespace vantle::ui2d {

// What a letter-by-letter writer asks of its parent (a text box): whether
// it has finished, whether an answer box follows, and to finish.
class TextWriterParent {
 public:
  virtual ~TextWriterParent() = default;
  virtual bool textHasFinished() const = 0;
  virtual bool textHasAnswerBox() const = 0;
  virtual void finishedText() = 0;
};

namespace textshader {
// The text shader program (named "AnimatedTextrender" or
// "DynamicTextrender"), with its attributes and uniforms.
std::shared_ptr<AShader> make(const std::string& name);
// Sends the colour list as the four mat4 uniforms (16 slots, the first
// colour filling the unused ones).
void sendColours(AShader& shader, const std::vector<std::array<double, 4>>& colours);
// Binds the font's texture to unit 0 (its reserved place) before a draw.
void bindFont(AShader& shader, Font& font);
// Puts a text shader's glyphs into the UI's draw batch (see batchInto);
// `at` holds where its uniforms were found (20 places).
bool batch(const AShader& shader, Font& font, draw::Batch& b, int* at);
}  // namespace textshader

struct AnimatedTextOptions {
  std::string text;
  Dim left = 16, top = 10, width = 216, height = 32;
  double zindex = 0;
  bool letter_by_letter = true;
  Value default_colour = vantle::List{Value(90), Value(82), Value(82)};
  Value default_colour2;
  double speed = 0.5;
  double hurry_speed = 1;
  int64_t lines = 2;
  bool is_colourised = true;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  bool interactive = true;
  bool dismissable = true;
  bool ignore_tags = false;
  bool allow_newlines = true;
  // The rest of the element's options (id, anchors, callbacks, ...);
  // left, top, width, height and zindex above win.
  ElementOptions base;
  // Layout host; nothing: the UI manager's.
  std::shared_ptr<TextHost> host;
};

class AnimatedTextrender : public UIElement, public LetterWriter {
 public:
  static std::shared_ptr<AnimatedTextrender> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                    AnimatedTextOptions opts = {});
  // Construction of a default-constructed element held by a shared_ptr
  // (what create and the script constructor do); onCreate is its last step.
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, AnimatedTextOptions opts);

  bool ready = false;
  std::shared_ptr<Textrender> textrender;
  std::string text;  // the layout's plain text

  void activate();
  void update(int64_t frame = -1) override;
  void setPos() override;
  void setOpacity(double opacity) override;
  void setShaderColours();
  void draw() override;
  bool batchInto(draw::Batch& batch) override;
  void createShader();
  std::string className() const override { return "AnimatedTextrender"; }
  // Whether the writer is waiting for the player (the paused uniform).
  bool paused() const { return paused_; }

 protected:
  bool inputPressed() const override { return actionPressed || cancelPressed; }
  bool hurrying() const override;
  bool parentHasFinished() const override;
  bool parentHasAnswerBox() const override;
  void parentFinishedText() override;
  void playInteractSound() override;
  void writerUniform(const std::string& name, double value) override;

 private:
  void refreshFromLayout();
  TextWriterParent* writerParent() const;
  bool paused_ = false;
};

struct DynamicTextOptions {
  std::string text;
  int64_t length = 0;
  std::string align = "left";
  std::string pad_char = " ";
  Dim left = 16, top = 10, width = 216, height = 32;
  Value default_colour = vantle::List{Value(90), Value(82), Value(82)};
  Value default_colour2;
  bool is_colourised = true;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  ElementOptions base;
  std::shared_ptr<TextHost> host;
};

class DynamicTextrender : public UIElement {
 public:
  static std::shared_ptr<DynamicTextrender> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                   DynamicTextOptions opts = {});
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, DynamicTextOptions opts);

  int64_t length = 0;
  std::string align;
  std::optional<char> align_char;  // '<', '>' or '^'; nothing for other aligns
  std::string pad_char = " ";
  BoxSize max_width, max_height;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  bool is_colourised = true;
  Value default_colour, default_colour2;
  std::string text;
  std::shared_ptr<Textrender> textrender;
  std::vector<float> vertlist;
  std::shared_ptr<TextHost> host;

  void activate();
  void setText(const std::string& new_text, bool update_shader = true);
  void swapText(const std::string& new_text);
  void setPos() override;
  void setOpacity(double opacity) override;
  void setShaderColours();
  void draw() override;
  bool batchInto(draw::Batch& batch) override;
  void createShader();
  std::string className() const override { return "DynamicTextrender"; }

 private:
  void upload();
};

// Justifies a text within length characters: '<' left, '>' right, '^'
// centred (the odd one on the right), filled with fill; never cut.
std::string justifyText(const std::string& text, int64_t length, char align_char, const std::string& fill);

}  // namespace vantle::ui2d
