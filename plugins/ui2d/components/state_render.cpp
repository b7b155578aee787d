/*
 * Shows a picture that is rendered into a framebuffer, optionally warped and dissolved by a
 * displacement map. The framebuffer writes into the shader's "render_buffer" texture, and draw
 * paints that same texture at the element's position, so nothing is copied between the two. While
 * an effect runs, each draw moves it on by one step and passes the value to the shader; update
 * takes over that step while the element is hidden. The end of the file registers a factory
 * through which the UI creates these elements.
 */
#include "plugins/ui2d/components/state_render.h"

#include <cmath>

#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

std::shared_ptr<StateRender> StateRender::create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                                 StateRenderOptions o) {
  auto s = std::make_shared<StateRender>();
  s->build(parent, ui, std::move(o));
  return s;
}

void StateRender::build(const std::shared_ptr<UIElement>& parent, UI* ui, StateRenderOptions o) {
  StateRender* s = this;
  s->can_activate = o.can_activate;
  // The size is cut to whole pixels before the check, so a width of 0.9 is refused. The cut values
  // go back into the base options below, which keeps the element exactly as large as its texture.
  s->render_width = int64_t(o.width);
  s->render_height = int64_t(o.height);
  if (s->render_width < 1 || s->render_height < 1)
    throw std::invalid_argument("A state render needs a size of at least 1 x 1 (got " +
                                std::to_string(s->render_width) + " x " + std::to_string(s->render_height) + ")");
  o.base.width = double(s->render_width);
  o.base.height = double(s->render_height);
  // The order matters from here on: createShader reads the id, position and opacity of the
  // constructed element, and the framebuffer needs the shader because its colour target is one of
  // the shader's textures. onCreate comes last, when all of them exist.
  s->construct(parent, ui, o.base);
  s->createShader();
  s->framebuffer = Framebuffer::create(s->buffers_, "staterender-" + s->id, int(s->render_width),
                                       int(s->render_height),
                                       {.colour = true, .depth = true,
                                        .colour_tex = ShaderTextureRef{s->shader, "render_buffer"}});
  s->endDisplacement();
  if (s->can_activate) s->setCallback("click", std::string("self.makeActive()"));
  s->onCreate();
}

void StateRender::createShader() {
  shader = AShader::create("staterender-" + id);
  // A displacement of 0 means no effect and skips the map. Otherwise a pixel vanishes once the
  // value has fallen below the map's blue, so blue 0.8 goes before blue 0.2. Where the map is
  // opaque, red and green shift the lookup, with 0.5 as no shift, and the shift grows as the value
  // falls: red 0.75 at displacement 0.25 gives 0.5 * 0.75, or 0.375 of the picture's width.
  shader->makeShader(draw::vertexHeader() +
                         "uniform int width;\n"
                         "uniform int height;\n"
                         "attribute vec2 position;\n"
                         "varying vec2 v_tex;\n"
                         "void main() {\n"
                         // The framebuffer's first row is the picture's bottom.
                         "    v_tex = vec2(position.x, 1.0 - position.y);\n"
                         "    gl_Position = uiPosition(position * vec2(float(width), float(height)));\n"
                         "}\n",
                     "#version 120\n"
                     "uniform sampler2D render_buffer;\n"
                     "uniform sampler2D displacement_map;\n"
                     "uniform float alpha;\n"
                     "uniform float displacement;\n"
                     "varying vec2 v_tex;\n"
                     "void main() {\n"
                     "    vec4 c = texture2D(render_buffer, v_tex);\n"
                     "    if (displacement != 0.0) {\n"
                     "        vec4 d = texture2D(displacement_map, v_tex);\n"
                     "        if (d.b > displacement) {\n"
                     "            c = vec4(0.0);\n"
                     "        } else {\n"
                     "            vec2 offset = vec2(0.0);\n"
                     "            if (d.a > 0.999) offset = (d.rg - 0.5) * 2.0;\n"
                     "            c = texture2D(render_buffer, v_tex + offset * (1.0 - displacement));\n"
                     "        }\n"
                     "    }\n"
                     "    c.a *= alpha;\n"
                     // Dissolved pixels show what lies behind the element.
                     "    if (c.a <= 0.0) discard;\n"
                     "    gl_FragColor = c;\n"
                     "}\n");
  shader->createAttribs({{"position", {2, GL_FLOAT}}}, {"position"});
  draw::UniformTable uniforms = draw::positionUniforms();
  for (const char* n : {"width", "height", "render_buffer", "displacement_map"}) uniforms.push_back({n, {1, GL_INT}});
  for (const char* n : {"alpha", "displacement"}) uniforms.push_back({n, {1, GL_FLOAT}});
  shader->createUniforms(uniforms);
  // Four zero bytes per pixel, so both textures start out fully transparent. For the displacement
  // map this means no shift and no dissolving until a real map is uploaded.
  auto clear = [](int64_t w, int64_t h) { return std::make_shared<std::vector<uint8_t>>(size_t(w * h * 4), 0); };
  shader->makeTexture(clear(render_width, render_height), int(render_width), int(render_height), "render_buffer");
  shader->makeTexture(clear(kDisplacementSize, kDisplacementSize), kDisplacementSize, kDisplacementSize,
                      "displacement_map");
  shader->setTexture("render_buffer", "render_buffer");
  shader->setTexture("displacement_map", "displacement_map");
  shader->setVBO(VertexList(draw::unitSquare()));
  draw::setPosUniforms(*shader, getPos());
  shader->setUniform("width", render_width);
  shader->setUniform("height", render_height);
  // The opacity value itself (100, not 1): any picture pixel with a little
  // alpha shows fully; later opacity changes do not reach the shader.
  shader->setUniform("alpha", opacity);
  shader->setUniform("displacement", 0.0);
}

void StateRender::stepDisplacement() {
  if (!displacement.running()) return;
  std::optional<double> value = displacement.step();
  // step clears the run itself when it is over, so this second check catches the frame on which it
  // ended. The uniform must then go back to 0, or the shader would keep applying the map.
  if (!displacement.running())
    endDisplacement();
  else if (shader)
    shader->setUniform("displacement", *value);
}

void StateRender::draw() {
  // Set even when nothing gets painted, because the effect step below has been taken; update would
  // otherwise take a second one for the same frame.
  drawn_since_update_ = true;
  stepDisplacement();
  if (shader && !hidden) shader->draw();
}

void StateRender::update(int64_t frame) {
  UIElement::update(frame);
  // The default frame of -1 and frame 0 do not move the effect, only later numbered updates do.
  if (hidden && !drawn_since_update_ && frame > 0) stepDisplacement();
  drawn_since_update_ = false;
}

void StateRender::startDisplacement(const std::string& name, double time_in_seconds) {
  if (!ui || !ui->vantle || !ui->vantle->Image) throw std::runtime_error("A displacement needs the application's images");
  std::string file = ui->plugin_project_folder_path({"displacements", name + ".png"});
  std::shared_ptr<Image> map = (*ui->vantle->Image)(file);
  // Uploaded at its own size: texture coordinates cover any size, and a map
  // that is not 512 x 512 must not be read past its end.
  if (shader)
    shader->updateTexture(map->stringBuffer(Y_UP), int(map->width), int(map->height), "displacement_map");
  // Started only after the map has loaded, so an exception above leaves the current run alone. The
  // first step sends 1, at which the shader neither shifts nor drops any pixel, so the effect
  // begins from the unchanged picture.
  displacement.start(time_in_seconds);
}

void StateRender::endDisplacement() {
  displacement.end();
  if (shader) shader->setUniform("displacement", 0.0);
}

// Mirrors makeInactive: the UI is blurred when this element becomes active and focused again when
// it stops being so, each time after the base class has done its part.
void StateRender::makeActive() {
  UIElement::makeActive();
  if (ui) ui->blur();
}

void StateRender::makeInactive() {
  UIElement::makeInactive();
  if (ui) ui->focus();
}

void StateRender::refreshFramebuffers() {
  if (framebuffer) framebuffer->recreate();
}

void StateRender::destroy(bool ignore_parent) {
  if (framebuffer) {
    framebuffer->deleteBuffer();
    framebuffer.reset();
  }
  if (ui) {
    auto it = ui->state_render_buffers.find(id);
    // The entry is removed only if it still points to this element; another one registered under
    // the same id stays.
    if (it != ui->state_render_buffers.end() && it->second.get() == this) ui->state_render_buffers.erase(it);
  }
  UIElement::destroy(ignore_parent);
}

}  // namespace vantle::ui2d

namespace vantle::ui2d {
namespace {

// The manager's createStateRenderBuffer makes these, at the render size so a
// state fills the screen whatever the project's RENDER_SIZE.
const bool factory_registered = [] {
  // Runs during static initialisation, and the bool exists only to give the lambda a place to run.
  // The requested name becomes the element's id, the key under which destroy looks it up in
  // state_render_buffers.
  UI::stateRenderFactory() = [](UI& ui, const std::string& name, const std::shared_ptr<UIElement>& parent) {
    auto [w, h] = ui.renderSize();
    return std::static_pointer_cast<UIElement>(
        StateRender::create(parent, &ui, {.width = w, .height = h, .base = {.id = name}}));
  };
  return true;
}();

}  // namespace
}  // namespace vantle::ui2d
