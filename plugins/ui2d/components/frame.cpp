/*
 * Draws the frame of a text or answer box as one textured mesh, using a shader and an image copy
 * of its own. build() stores the options, loads the image, joins the element tree and then runs
 * create(), which turns the element's size into vertices and sets up shader, texture and uniforms.
 * The vertices reach the shader only through activate(). batchInto() can instead append those same
 * rows to a batch, reading position and opacity back from the uniforms that setPos() and
 * setOpacity() write.
 */
#include "plugins/ui2d/components/frame.h"

#include <filesystem>

#include "engineassets/data/helper.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/frame_geometry.h"
#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_batch.h"
#include "plugins/ui2d/components/ui_draw.h"

namespace vantle::ui2d {

std::shared_ptr<Frame> Frame::create(const std::shared_ptr<UIElement>& parent, UI* ui, FrameOptions o) {
  auto f = std::make_shared<Frame>();
  f->build(parent, ui, std::move(o));
  return f;
}

// A UI manager is required in practice: with a null one the element is still constructed, but
// create() then throws.
void Frame::build(const std::shared_ptr<UIElement>& parent, UI* ui_, FrameOptions o) {
  Frame* f = this;
  f->ui = ui_;
  UI* ui = ui_;
  f->img = o.img;
  // An explicit folder wins over the project's own; both lead to a "textframes" subfolder.
  if (o.plugin_ui_folder_path)
    f->path = (std::filesystem::path(*o.plugin_ui_folder_path) / "textframes").string();
  else if (ui)
    f->path = ui->plugin_project_folder_path({"textframes"});
  f->startat = o.startat;
  // A missing image fails before the element joins the tree.
  f->teximg = ui ? ui->loadImage(f->imageFile()) : nullptr;
  // The size travels inside the base options, so it must be copied before construct() receives
  // them.
  o.base.width = o.width;
  o.base.height = o.height;
  f->construct(parent, ui, o.base);
  f->create();
  f->onCreate();
}

std::string Frame::imageFile() const {
  std::string file = (std::filesystem::path(path) / (img + ".png")).string();
  if (std::filesystem::exists(file) || !ui) return file;
  // Projects need not carry the default frames: the plugin has them.
  std::string own = ui->pluginAssetsPath({"textframes", img + ".png"});
  // When neither file exists the project's path is returned, so a failed load names the file the
  // project was expected to hold.
  return !own.empty() && std::filesystem::exists(own) ? own : file;
}

// May be called again to pick up a new size or image. Each call makes a new shader, which has no
// vertices until activate() runs.
void Frame::create() {
  auto [w, h] = getSize();
  verts = frameGeometry(w, h).verts;
  std::string file = imageFile();
  G().log("Frame image", file);
  if (!ui) throw std::runtime_error("A frame needs the UI manager to load " + file);
  teximg = ui->loadImage(file);

  if (shader) shader->deleteShader();
  shader = AShader::create(id);
  shader->makeShader(draw::vertexHeader() +
                         "attribute vec2 position;\n"
                         "attribute vec2 texcoord;\n"
                         "varying vec2 v_tex;\n"
                         "void main() {\n"
                         "    v_tex = texcoord;\n"
                         "    gl_Position = uiPosition(position);\n"
                         "}\n",
                     "#version 120\n"
                     "uniform sampler2D texture;\n"
                     "uniform float alpha;\n"
                     "varying vec2 v_tex;\n"
                     "void main() {\n"
                     "    vec4 c = texture2D(texture, v_tex);\n"
                     "    gl_FragColor = vec4(c.rgb, c.a * alpha);\n"
                     "}\n");
  shader->createAttribs({{"position", {2, GL_FLOAT}}, {"texcoord", {2, GL_FLOAT}}}, {"position", "texcoord"});
  draw::UniformTable uniforms = draw::positionUniforms();
  uniforms.push_back({"texture", {1, GL_INT}});
  uniforms.push_back({"alpha", {1, GL_FLOAT}});
  shader->createUniforms(uniforms);
  // t = 1 is the image's top edge: the first texture row is its bottom row.
  shader->makeTexture(teximg->stringBuffer(Y_UP), int(teximg->width), int(teximg->height), "texture");
  shader->setTexture("texture", "texture");
  setPos();
  shader->setUniform("alpha", 1.0);
  // Together with tex_filled_ this records what create() set up, so batchInto() can notice a
  // shader or texture that was replaced afterwards.
  batch_shader = shader.get();
  GLint t = shader->glTexture("texture");
  tex_filled_ = t < 0 ? 0 : GLuint(t);
}

// True means the rows were appended or there was nothing to draw; false means this frame does not
// fit the batch's terms.
bool Frame::batchInto(draw::Batch& b) {
  if (!shader) return true;
  if (shader.get() != batch_shader || shader->wrap_textures || shader->texture_order.size() != 1) return false;
  const float* rows = nullptr;
  size_t count = 0;
  int got = draw::soleVertexList(*shader, std::string("vbo"), 4, rows, count);
  if (got <= 0) return got == 0;
  const AShader& s = *shader;
  // Values come from the shader and not from the members, so a uniform set directly on the shader
  // counts too.
  float pos[3], alpha, unit_uniform;
  if (!draw::uniformFloats(s, "xpos", pos, 1, batch_uniform_at[0]) || !draw::uniformFloats(s, "ypos", pos + 1, 1, batch_uniform_at[1]) ||
      !draw::uniformFloats(s, "zpos", pos + 2, 1, batch_uniform_at[2]) || !draw::uniformFloats(s, "alpha", &alpha, 1, batch_uniform_at[3]) ||
      !draw::uniformFloats(s, "texture", &unit_uniform, 1, batch_uniform_at[4]) || unit_uniform != 0)
    return false;
  GLint tex = s.glTexture("texture");
  if (tex < 0) return false;
  // Its own upside-down copy of the image: not the same texture as a
  // sprite's of that image.
  const void* key = GLuint(tex) == tex_filled_ && teximg ? static_cast<const char*>(static_cast<const void*>(teximg.get())) + 1
                                                         : nullptr;
  // The key serves only as an identity and is never dereferenced here; one byte past the image's
  // address, it differs from the image's own pointer. It is null when the texture is no longer the
  // one create() filled.
  int unit = b.prepare(draw::Batch::FRAME, key, GLuint(tex), false, nullptr);
  draw::ElementRecord r{};
  r[0] = pos[0], r[1] = pos[1], r[2] = pos[2], r[3] = float(draw::Batch::FRAME);
  r[4] = float(unit), r[5] = alpha;
  draw::appendRows(b, rows, count, 4, r);
  return true;
}

void Frame::activate() {
  // A copy is handed over, so verts stays available for the next activation.
  if (shader) shader->setVBO(VertexList(verts), "vbo");
}

void Frame::setOpacity(double o) {
  UIElement::setOpacity(o);
  // Opacity is a percentage and the uniform a fraction: 50 becomes 0.5.
  if (shader) shader->setUniform("alpha", opacity / 100.0);
}

void Frame::setPos() {
  // Does nothing before the shader exists; create() calls it again once there is one.
  if (shader) draw::setPosUniforms(*shader, getPos());
}

}  // namespace vantle::ui2d
