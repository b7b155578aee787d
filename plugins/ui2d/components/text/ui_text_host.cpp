// The UI manager as the host of text layout: its settings' text colours and
// default font, the application's save variables, and its font library
// (made on first use, reading the project's fonts before the plugin's own).
#include "plugins/ui2d/components/text/textrender.h"
#include "plugins/ui2d/components/ui.h"

namespace vantle::ui2d {

namespace {

class UITextHost : public TextHost {
 public:
  explicit UITextHost(UI& ui) : ui_(ui) {}

  Map textColours() const override {
    const Value* c = ui_.PROJECT_SETTINGS.find(Key("text-colours"));
    return c && c->isMap() ? c->asMap() : Map();
  }

  std::string defaultFontName() const override {
    const Value* f = ui_.PROJECT_SETTINGS.find(Key("fonts"));
    if (f && f->isMap())
      if (const Value* d = f->asMap().find(Key("default")); d && d->isText()) return d->asText();
    return "default";
  }

  std::optional<Value> saveVar(const std::string& name) const override {
    if (!ui_.vantle) return std::nullopt;
    const Value* v = ui_.vantle->SAVE_VARS.find(Key(name));
    if (!v) return std::nullopt;
    return *v;
  }

  FontLib& fontLib() override { return fontLibOf(ui_); }
  UI* ui() const override { return &ui_; }

  static FontLib& fontLibOf(UI& ui) {
    if (!ui.font_lib)
      ui.font_lib = std::make_shared<FontLib>(&ui, ui.plugin_project_folder_path({"fonts"}),
                                              ui.pluginAssetsPath({"fonts"}),
                                              [&ui](const std::string& p) { return ui.loadImage(p); });
    return *ui.font_lib;
  }

 private:
  UI& ui_;
};

}  // namespace

std::shared_ptr<TextHost> textHost(UI& ui) { return std::make_shared<UITextHost>(ui); }

}  // namespace vantle::ui2d
