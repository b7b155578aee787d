// The texture table of AShader, lookup tables, cube maps and SharedTexture.
// Everything samples nearest-neighbour.
#include <algorithm>

#include "engineassets/gl/shader.h"

namespace vantle {

namespace {

// These two formats select the depth path: float components, the depth parameters in texParams,
// and a null pixel pointer at creation.
bool isDepth(GLenum internal_format) {
  return internal_format == GL_DEPTH_COMPONENT24 || internal_format == GL_DEPTH_COMPONENT32;
}

// Maps an internal format to the pixel format, internal format and component type that the GL
// calls take. Anything other than GL_RGBA and the two depth formats throws, so callers run this
// before glGenTextures and a refused format leaves no GL object behind.
TexFormat formatFor(GLenum internal_format) {
  if (internal_format == GL_RGBA) return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
  if (isDepth(internal_format)) return {GL_DEPTH_COMPONENT, internal_format, GL_FLOAT};
  throw std::invalid_argument("Unsupported texture internal format " + std::to_string(internal_format));
}

// What an upload without data records as the texture's length.
int64_t emptyLength(GLenum internal_format, int w, int h) {
  // An empty 4x4 GL_RGBA texture records 32 * 4 * 4 = 512. A later updateTexture with 64 bytes of
  // pixels differs from that and takes the full upload.
  return (internal_format == GL_DEPTH_COMPONENT24 ? 24 : 32) * int64_t(w) * h;
}

// Data shorter than the area would make GL read past the caller's buffer.
void checkLength(const TexBytes& d, int w, int h, const std::string& what) {
  // Null data passes, since it means allocate without filling. The product is taken in 64 bits
  // because 32768x32768 needs 4294967296 bytes, which overflows an int. Longer data is accepted
  // too.
  if (d && int64_t(d->size()) < int64_t(w) * h * 4)
    throw std::invalid_argument(what + ": " + std::to_string(d->size()) + " bytes given for " +
                                std::to_string(w) + "x" + std::to_string(h) + " pixels (" +
                                std::to_string(int64_t(w) * h * 4) + " needed)");
}

// Null and empty data both become nullptr, which glTexImage2D takes as a request for storage with
// undefined contents.
const void* ptr(const TexBytes& d) { return d && !d->empty() ? d->data() : nullptr; }

// Formats the unit table for error messages. An order holding "a" and an unnamed texture reads
// ['a', None], and the position in the list is the texture unit.
std::string orderText(const std::vector<RName>& order) {
  std::string s = "[";
  for (size_t i = 0; i < order.size(); ++i) s += (i ? ", " : "") + (order[i] ? "'" + *order[i] + "'" : "None");
  return s + "]";
}

// The colour code goes before the first part and the reset after the last, so the whole log line
// is red and later output is not. The list must hold at least one item, because front() and back()
// are taken unchecked.
void redLine(const std::vector<std::string>& items) {
  std::vector<std::string> parts = items;
  parts.front() = colour::RED + parts.front();
  parts.back() += colour::ENDC;
  G().logParts(parts);
}

}  // namespace

// Reverses the row order of a tightly packed RGBA image, because GL counts rows from the bottom
// while most images start at the top. With h = 3, row 0 lands in row 2 and row 1 stays put. Bytes
// beyond w * h * 4 are dropped.
std::string flipRows(const std::string& rgba, int w, int h) {
  size_t row = size_t(w) * 4;
  if (rgba.size() < row * size_t(h)) throw std::invalid_argument("flipRows: data shorter than the image");
  std::string out(row * size_t(h), '\0');
  for (int y = 0; y < h; ++y) std::copy_n(rgba.data() + row * size_t(y), row, out.data() + row * size_t(h - 1 - y));
  return out;
}

int AShader::textureUnit(const RName& n) const { return unitOf(n, "texture"); }

// The index of a name in texture_order is its texture unit. Removing or reordering entries would
// therefore shift the units that sampler uniforms already hold. If a name is listed twice, the
// first position wins. The op text only labels the exception.
GLint AShader::unitOf(const RName& n, const char* op) const {
  auto it = std::find(texture_order.begin(), texture_order.end(), n);
  if (it == texture_order.end())
    throw std::out_of_range(std::string(op) + ": no texture named " + nameText(n) + " in shader " + name);
  return GLint(it - texture_order.begin());
}

// Throws for an unknown name, but returns -1 for one that reserveTexture has listed without a GL
// object, so callers that can meet such names have to test for it.
GLint AShader::glTexture(const RName& n) const {
  auto it = textures.find(n);
  if (it == textures.end()) throw std::out_of_range("no texture named " + nameText(n) + " in shader " + name);
  return it->second;
}

// Guards the index into TEXTURE_ENUM. The table functions that add a name without counting units
// rely on this check to stop a seventeenth texture when it is first bound.
void AShader::activeUnit(int unit) {
  if (unit < 0 || unit > 15)
    throw std::out_of_range("Texture unit " + std::to_string(unit) + " is beyond the 16 units (shader " + name + ")");
  glActiveTexture(TEXTURE_ENUM[unit]);
}

// Acts on whatever texture is bound to target on the active unit, so activeUnit and glBindTexture
// must come first.
void AShader::texParams(GLenum target, bool depth, bool mipmap, bool set_wrap) {
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A mipmap filter needs a complete chain of levels, otherwise GL treats the texture as
  // incomplete. Pass mipmap as true only when the levels are generated as well.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, mipmap ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST);
  if (set_wrap) {
    GLint wrap = wrap_textures ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  }
  if (depth) {
    // With comparison off a shader reads the stored depth itself, and GL_INTENSITY repeats that
    // value in all four channels.
    glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
  }
}

// Reads level 0 of the bound texture back from GL. Its size comes from GL and not from the two
// unnamed int parameters, so the result shows what the card holds. An empty result means either
// zero size or a GL error, and gl_failed, when given, tells the two apart. It is only ever set to
// true, so the caller must start it as false.
std::string AShader::readLevel0(GLenum target, const TexFormat& f, int, int, bool* gl_failed) {
  // GL keeps errors until they are read. Draining old ones first means the check at the end
  // reports only the calls made here.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Level queries and glGetTexImage work on a single face, not on the cube map target. For a cube
  // map only the positive X face is read.
  GLenum level_target = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
  // Height starts at 1 because a 1D texture is never asked for it, which keeps the size product
  // right for lookup tables.
  GLint w = 0, h = 1;
  glGetTexLevelParameteriv(level_target, 0, GL_TEXTURE_WIDTH, &w);
  if (target != GL_TEXTURE_1D) glGetTexLevelParameteriv(level_target, 0, GL_TEXTURE_HEIGHT, &h);
  // Bytes per pixel: 4 for RGBA bytes, 4 for one depth float, 1 for a single-channel lookup table.
  size_t per = f.pixel_format == GL_RGBA ? 4 : (f.component_type == GL_FLOAT ? 4 : 1);
  std::string out(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * per, '\0');
  if (!out.empty()) {
    // Without row padding GL writes exactly w * h * per bytes, which is the size of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(level_target, 0, f.pixel_format, f.component_type, out.data());
  }
  if (glGetError() != GL_NO_ERROR) {
    if (gl_failed) *gl_failed = true;
    return {};
  }
  return out;
}

// Records what is needed to build a texture again, one record per name. A known name is
// overwritten in place, so the list keeps its order of first creation and does not grow with each
// update.
void AShader::saveTexture(SavedTexture s) {
  if (!save_for_recreate) return;
  for (auto& t : saved_textures)
    if (t.name == s.name) {
      t = std::move(s);
      return;
    }
  saved_textures.push_back(std::move(s));
}

// Creates a 2D texture on the next free unit and enters it in every table. All checks that can
// refuse the request come before glGenTextures.
void AShader::makeTexture(const TexBytes& image_data, int w, int h, const RName& texture_name,
                          GLenum tex_internal_format, bool generate_mipmaps) {
  TexFormat f = formatFor(tex_internal_format);
  bool depth = isDepth(tex_internal_format);
  if (!depth) checkLength(image_data, w, h, "makeTexture " + nameText(texture_name));
  if (texture_order.size() >= 16)
    throw std::out_of_range("Shader " + name + " already uses 16 texture units; cannot make " +
                            nameText(texture_name));
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // The unit is the list's size before the name is appended, which is the index the name gets
  // further down. With three textures present the new one uses unit 3.
  activeUnit(int(texture_order.size()));
  glBindTexture(GL_TEXTURE_2D, tex);
  texParams(GL_TEXTURE_2D, depth, generate_mipmaps, true);
  // GL assumes rows aligned to 4 bytes by default; the data here is packed without gaps.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Depth textures are only allocated. Any pixels passed for them are ignored.
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(f.internal_format), w, h, 0, f.pixel_format, f.component_type,
               depth ? nullptr : ptr(image_data));
  if (generate_mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
  // Reads the pixels back to compare lengths. A mismatch is logged and does not stop the creation.
  if (image_data) {
    std::string back = readLevel0(GL_TEXTURE_2D, f, w, h);
    if (back.size() != image_data->size())
      e({"Length mismatch after makeTexture! Tex", nameText(texture_name), ", - Card says",
         std::to_string(back.size()), ", code says", std::to_string(image_data->size())});
  }
  // updateTexture compares this length with new data to decide whether the storage can be reused.
  texture_lengths[texture_name] =
      image_data ? int64_t(image_data->size()) : emptyLength(tex_internal_format, w, h);
  texture_order.push_back(texture_name);
  textures[texture_name] = GLint(tex);
  texture_formats[texture_name] = f;
  texture_D[texture_name] = GL_TEXTURE_2D;
  texture_sizes[texture_name] = {w, h};
  // Creation leaves the unit empty, so bindTexture has to attach the texture before drawing.
  glBindTexture(GL_TEXTURE_2D, 0);
  saveTexture({texture_name, w, h, image_data, {}, false});
}

// Claims a unit for a texture that does not exist yet, so a sampler uniform can be set early. The
// -1 marks the missing GL object: bindTexture skips it, updateTexture refuses it and resetTextures
// does not delete it.
void AShader::reserveTexture(const RName& texture_name) {
  texture_order.push_back(texture_name);
  textures[texture_name] = -1;
  texture_D[texture_name] = GL_TEXTURE_2D;
}

// Binds a raw GL texture without entering it in the tables. It replaces whatever the unit held
// until that unit is bound again. use_mipmaps only picks the filter and generates no levels.
void AShader::bindAnyTexture(GLuint gl_texture_int, int gl_position_int, bool use_mipmaps) {
  activeUnit(gl_position_int);
  glBindTexture(GL_TEXTURE_2D, gl_texture_int);
  texParams(GL_TEXTURE_2D, false, use_mipmaps, true);
}

// Gives another shader's texture a name and unit here. Both tables then hold the same GL object,
// so an update through either name shows in both shaders. The name goes into external_textures,
// which keeps resetTextures from deleting an object the other shader owns.
void AShader::useTextureFromAnotherShader(const RName& my_texture_name, const AShader& other,
                                          const RName& other_name) {
  redLine({"useTextureFromAnotherShader", nameText(my_texture_name), nameText(other_name)});
  GLint tex = other.glTexture(other_name);
  textures[my_texture_name] = tex;
  auto d = other.texture_D.find(other_name);
  texture_D[my_texture_name] = d != other.texture_D.end() ? d->second : GL_TEXTURE_2D;
  // Size and format are copied when known, but the recorded length is not. Unless this name
  // already had one, the first updateTexture sees 0 and does a full upload into the same GL
  // object.
  if (auto s = other.texture_sizes.find(other_name); s != other.texture_sizes.end())
    texture_sizes[my_texture_name] = s->second;
  if (auto fm = other.texture_formats.find(other_name); fm != other.texture_formats.end())
    texture_formats[my_texture_name] = fm->second;
  texture_order.push_back(my_texture_name);
  external_textures.push_back(my_texture_name);
}

// Copies the GL id out of the shared object, not a link to it. The id stays good across
// SharedTexture::updateTexture and recreate, which upload into the same object, but this entry
// does not notice deleteTexture.
void AShader::useSharedTexture(const RName& my_texture_name, const SharedTexture& shared) {
  redLine({"useSharedTexture", nameText(my_texture_name)});
  textures[my_texture_name] = GLint(shared.texture);
  texture_D[my_texture_name] = shared.texture_dimension;
  // The size is known only when the shared texture keeps its pixels for re-creation.
  if (shared.saved_texture) texture_sizes[my_texture_name] = {shared.saved_texture->w, shared.saved_texture->h};
  texture_order.push_back(my_texture_name);
  external_textures.push_back(my_texture_name);
}

// Sampler uniforms take a unit number, not a GL id. An unlisted name gets its unit reserved first,
// so the uniform can be set before the texture is made.
void AShader::setTexture(const std::string& uniform_name, const RName& texture_name) {
  if (std::find(texture_order.begin(), texture_order.end(), texture_name) == texture_order.end())
    reserveTexture(texture_name);
  setUniform(uniform_name, unitOf(texture_name, "setTexture"), GL_INT);
}

// Unlike setTexture this reserves nothing: every name must already have a unit or unitOf throws.
void AShader::setTextures(const std::string& uniform_name, const std::vector<RName>& texture_names) {
  std::vector<double> units;
  for (const auto& n : texture_names) units.push_back(unitOf(n, "setTextures"));
  // A sampler array is uploaded element by element (glUniform1iv), whatever
  // its size.
  if (!hasUniform(uniform_name)) createUniform(uniform_name, 1, GL_INT, int(units.size()));
  setUniform(uniform_name, units, GL_INT);
}

// Replaces a texture's pixels and keeps its GL object and unit. The storage is reused only when
// the recorded length, the length read back from the card and the size all match the new data;
// otherwise it is allocated again under the same id, so other holders of that id stay valid.
void AShader::updateTexture(const TexBytes& image_data, int w, int h, const RName& texture_name,
                            bool generate_mipmaps) {
  auto in_order = std::find(texture_order.begin(), texture_order.end(), texture_name) != texture_order.end();
  // The list is tested first because operator[] on the map would insert an entry for an unknown
  // name.
  if (!in_order || textures[texture_name] == -1) {
    e({"No texture by that name!", nameText(texture_name), "not in", orderText(texture_order)});
    throw std::runtime_error("Texture named " + nameText(texture_name) + " does not exist in this shader.");
  }
  const TexFormat f = texture_formats.count(texture_name) ? texture_formats[texture_name] : TexFormat{};
  bool depth = isDepth(f.internal_format);
  if (!depth) checkLength(image_data, w, h, "updateTexture " + nameText(texture_name));
  activeUnit(unitOf(texture_name, "updateTexture"));
  glBindTexture(GL_TEXTURE_2D, GLuint(textures[texture_name]));
  // The wrap mode is left alone here; bindTexture sets it again on each bind.
  texParams(GL_TEXTURE_2D, depth, generate_mipmaps, false);
  int64_t recorded = texture_lengths.count(texture_name) ? texture_lengths[texture_name] : 0;
  bool failed = false;
  std::string before = readLevel0(GL_TEXTURE_2D, f, w, h, &failed);
  if (failed) e({"Error retriving glGetTexImage", nameText(texture_name)});
  else if (int64_t(before.size()) != recorded)
    e({"Length mismatch *before* updateTexture! Tex ", nameText(texture_name), ", - Card says",
       std::to_string(before.size()), ", code says", std::to_string(recorded)});
  // A texture with no recorded size gets -1 by -1, which matches no real size and so forces the
  // full upload.
  auto old_size = texture_sizes.count(texture_name) ? texture_sizes[texture_name] : std::pair<int, int>{-1, -1};
  texture_sizes[texture_name] = {w, h};
  int64_t dlen = image_data ? int64_t(image_data->size()) : 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Same length but another shape cannot be replaced in place either.
  if (!image_data || dlen != recorded || failed || dlen != int64_t(before.size()) ||
      old_size != std::pair<int, int>{w, h}) {
    // This branch allocates storage. A 4x4 texture given 2x8 pixels has 64 bytes both times, yet
    // writing 2x8 into the old storage would go past its height, so the size check sends it here.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(f.internal_format), w, h, 0, f.pixel_format, f.component_type,
                 depth ? nullptr : ptr(image_data));
    if (generate_mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    texture_lengths[texture_name] = image_data ? dlen : emptyLength(f.internal_format, w, h);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, f.pixel_format, f.component_type, ptr(image_data));
    // Lower levels do not follow a change to level 0, so they are rebuilt after an in-place write
    // as well.
    if (generate_mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
  }
  std::string after = readLevel0(GL_TEXTURE_2D, f, w, h);
  if (after.empty())
    e({"Zero-len texture AFTER updateTexture! Tex ", nameText(texture_name), ", - Card says",
       std::to_string(after.size()), "was given", std::to_string(dlen), ", and previously stored",
       std::to_string(recorded)});
  glBindTexture(GL_TEXTURE_2D, 0);
  // A borrowed texture is not saved under this shader, since it does not own the object.
  if (std::find(external_textures.begin(), external_textures.end(), texture_name) == external_textures.end())
    saveTexture({texture_name, w, h, image_data, {}, false});
}

// Overwrites a rectangle given as x, y, width and height inside an existing texture, always with 4
// bytes per pixel. An area of 8x2 needs 64 bytes. Neither the recorded size nor the length
// changes, because the storage stays as it is.
void AShader::updateTextureArea(const std::string& image_data, std::array<int, 4> area,
                                const RName& texture_name) {
  auto [x, y, aw, ah] = area;
  int64_t expected = int64_t(aw) * ah * 4;
  if (int64_t(image_data.size()) != expected) {
    e({"Look out! image_data len", std::to_string(image_data.size()), "vs area given",
       "(" + std::to_string(aw) + ", " + std::to_string(ah) + ")", std::to_string(expected)});
    // Too few bytes would let GL read past the string, so the call ends before touching GL.
    // Surplus bytes are logged and then ignored.
    if (int64_t(image_data.size()) < expected) return;
  }
  GLint tex = glTexture(texture_name);
  const TexFormat f = texture_formats.count(texture_name) ? texture_formats[texture_name] : TexFormat{};
  activeUnit(unitOf(texture_name, "updateTextureArea"));
  glBindTexture(GL_TEXTURE_2D, GLuint(tex));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, aw, ah, f.pixel_format, f.component_type, image_data.data());
  // Only level 0 was written, and passing false for mipmaps sets the minifying filter to
  // GL_NEAREST, so the lower levels are no longer sampled.
  texParams(GL_TEXTURE_2D, isDepth(f.internal_format), false, false);
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::string AShader::retrieveTextureData(const RName& texture_name) {
  GLint tex = glTexture(texture_name);
  GLenum target = texture_D.count(texture_name) ? texture_D[texture_name] : GL_TEXTURE_2D;
  TexFormat f = texture_formats.count(texture_name) ? texture_formats[texture_name] : TexFormat{};
  activeUnit(unitOf(texture_name, "retrieveTextureData"));
  glBindTexture(target, GLuint(tex));
  texParams(target, isDepth(f.internal_format), false, false);
  // The zeros stand in for a size that readLevel0 does not use. For a cube map the result is the
  // positive X face alone.
  std::string data = readLevel0(target, f, 0, 0);
  if (data.empty()) e({"Retrieved texture has no data!"});
  glBindTexture(target, 0);
  return data;
}

// Deletes the GL textures this shader owns and empties the tables, so units are handed out from 0
// again. The saved records go too: a caller that wants to rebuild from saved_textures must copy
// them before this call.
void AShader::resetTextures() {
  for (const auto& [n, tex] : textures) {
    if (tex == -1) continue;
    // The shader or shared texture that made these still uses them.
    if (std::find(external_textures.begin(), external_textures.end(), n) != external_textures.end()) continue;
    GLuint t = GLuint(tex);
    glDeleteTextures(1, &t);
  }
  textures.clear();
  texture_order.clear();
  texture_lengths.clear();
  texture_formats.clear();
  texture_D.clear();
  texture_sizes.clear();
  lut_meta.clear();
  saved_textures.clear();
}

// ---- lookup tables --------------------------------------------------------

std::string AShader::formatLUTData(const LutData& data_dict, int resolution, const std::string& data_format) {
  // Only "int" gives one byte per texel; any other format string gives four.
  bool single = data_format == "int";
  auto sorted = data_dict;
  // The walk below needs ascending keys. A stable sort keeps entries with equal keys in the order
  // given.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  // An empty table gives one zero byte per step even for four-channel data; lutUpload pads the
  // rest.
  if (sorted.empty()) return std::string(size_t(std::max(resolution, 0)), '\0');
  double step = 1.0 / resolution;
  size_t j = 0;
  for (int i = 0; i < resolution; ++i) {
    // Moves on by at most one key per texel, and only once the position has passed the current
    // key. With keys 0 and 0.5 and resolution 4, texel 0 takes the first value and texels 1 to 3
    // the second, as 0.25 is already past key 0. Keys packed closer than one step make the walk
    // lag behind.
    if (i * step > sorted[j].first && j + 1 < sorted.size()) ++j;
    const auto& v = sorted[j].second;
    size_t n = single ? 1 : 4;
    if (v.size() < n)
      throw std::invalid_argument("Lookup table value at " + floatRepr(sorted[j].first) + " needs " +
                                  std::to_string(n) + " number(s)");
    for (size_t k = 0; k < n; ++k) {
      // Each number becomes a single byte, which cannot hold anything outside this range.
      if (v[k] < 0 || v[k] > 255) throw std::invalid_argument("Lookup table values must be 0 to 255");
      out.push_back(char(uint8_t(v[k])));
    }
  }
  return out;
}

// Shared by creation and update. The table must already be bound to GL_TEXTURE_1D on the active
// unit and its lut_meta entry must carry the new resolution, since that sets both the width and
// the bytes needed.
void AShader::lutUpload(const std::string& data, const RName& texture_name, bool make) {
  const LutRecord& m = lut_meta.at(texture_name);
  size_t need = size_t(m.resolution) * (m.tex_format == GL_RGBA ? 4 : 1);
  std::string padded = data;  // never let GL read past the end
  // Resolution 256 with four channels needs 1024 bytes; shorter data is filled up with zeros and
  // longer data is kept whole.
  padded.resize(std::max(need, data.size()), '\0');
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  int64_t recorded = texture_lengths.count(texture_name) ? texture_lengths[texture_name] : -1;
  // Creation always allocates. An update allocates only when the data length differs from the
  // recorded one, otherwise it writes into the existing storage.
  if (make || int64_t(data.size()) != recorded) {
    glTexImage1D(GL_TEXTURE_1D, 0, GLint(m.tex_internal_format), m.resolution, 0, m.tex_format,
                 m.storage_type, padded.data());
    texture_lengths[texture_name] = int64_t(data.size());
  } else {
    glTexSubImage1D(GL_TEXTURE_1D, 0, 0, m.resolution, m.tex_format, m.storage_type, padded.data());
  }
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}

void AShader::makeLUT(const LutData& data_dict, const RName& texture_name, int resolution,
                      const std::string& data_format) {
  makeLUTBytes(formatLUTData(data_dict, resolution, data_format), texture_name, resolution, data_format);
}

// Takes texels that are already packed, in the layout data_format selects: one luminance byte for
// "int", four RGBA bytes otherwise. Nothing is passed to saveTexture here.
void AShader::makeLUTBytes(const std::string& data, const RName& texture_name, int resolution,
                           const std::string& data_format) {
  if (texture_order.size() >= 16)
    throw std::out_of_range("Shader " + name + " already uses 16 texture units; cannot make " +
                            nameText(texture_name));
  bool single = data_format == "int";
  LutRecord m{data_format, GLenum(single ? GL_LUMINANCE : GL_RGBA), GLenum(single ? GL_LUMINANCE8 : GL_RGBA),
              GL_UNSIGNED_BYTE, resolution};
  // Must be stored before lutUpload, which looks up format and resolution there.
  lut_meta[texture_name] = m;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  activeUnit(int(texture_order.size()));
  glBindTexture(GL_TEXTURE_1D, tex);
  texture_lengths.erase(texture_name);
  lutUpload(data, texture_name, true);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  texture_order.push_back(texture_name);
  textures[texture_name] = GLint(tex);
  texture_formats[texture_name] = {m.tex_format, m.tex_internal_format, m.storage_type};
  texture_D[texture_name] = GL_TEXTURE_1D;
  texture_sizes[texture_name] = {resolution, 1};
  glBindTexture(GL_TEXTURE_1D, 0);
}

// Reformats with the table's own data_format, so an update cannot change the channel count.
void AShader::updateLUT(const LutData& data_dict, const RName& texture_name, std::optional<int> resolution) {
  LutRecord& m = lut_meta.at(texture_name);
  // Written through the reference before formatting, so the texel count and the later upload use
  // the same resolution. That is why updateLUTBytes is then called without one.
  if (resolution) m.resolution = *resolution;
  updateLUTBytes(formatLUTData(data_dict, m.resolution, m.data_format), texture_name, std::nullopt);
}

void AShader::updateLUTBytes(const std::string& data, const RName& texture_name, std::optional<int> resolution) {
  auto it = lut_meta.find(texture_name);
  if (it == lut_meta.end()) throw std::out_of_range("no lookup table named " + nameText(texture_name));
  // Has to precede lutUpload, which takes the width from this record.
  if (resolution) it->second.resolution = *resolution;
  activeUnit(unitOf(texture_name, "updateLUT"));
  glBindTexture(GL_TEXTURE_1D, GLuint(glTexture(texture_name)));
  lutUpload(data, texture_name, false);
  texture_sizes[texture_name] = {it->second.resolution, 1};
  glBindTexture(GL_TEXTURE_1D, 0);
}

// The table must already exist: an unknown name throws instead of being reserved as in setTexture.
void AShader::setUniformToLUT(const std::string& uniname, const RName& texture_name) {
  setUniform(uniname, unitOf(texture_name, "setUniformToLUT"), GL_INT);
}

// ---- cube maps ------------------------------------------------------------

namespace {
// The six faces into the cube map bound on the active unit, nearest
// filtering, clamped on every axis.
void uploadCubeFaces(const std::vector<TexBytes>& images, int w, int h, const TexFormat& f) {
  // Both callers have checked that there are six images, which the loop relies on. The face
  // constants are consecutive, so the images must come in the order +X, -X, +Y, -Y, +Z, -Z.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 6; ++i)
    glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i), 0, GLint(f.internal_format), w, h, 0,
                 f.pixel_format, f.component_type, ptr(images[size_t(i)]));
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glTexParameteri(GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);
}
}  // namespace

// Makes one texture from six faces of equal size; it takes a single unit like any other. A null
// face is allocated without contents.
void AShader::makeCubeMap(const std::vector<TexBytes>& images, int w, int h, const RName& texture_name,
                          GLenum tex_internal_format) {
  if (images.size() != 6) throw std::invalid_argument("A cube map needs 6 faces");
  TexFormat f = formatFor(tex_internal_format);
  // Four bytes per pixel fits RGBA bytes and depth floats alike, so the check holds for every
  // format formatFor accepts.
  for (const auto& img : images) checkLength(img, w, h, "makeCubeMap " + nameText(texture_name));
  if (texture_order.size() >= 16)
    throw std::out_of_range("Shader " + name + " already uses 16 texture units; cannot make " +
                            nameText(texture_name));
  GLuint tex = 0;
  glGenTextures(1, &tex);
  activeUnit(int(texture_order.size()));
  glBindTexture(GL_TEXTURE_CUBE_MAP, tex);
  uploadCubeFaces(images, w, h, f);
  texture_order.push_back(texture_name);
  textures[texture_name] = GLint(tex);
  texture_formats[texture_name] = f;
  texture_D[texture_name] = GL_TEXTURE_CUBE_MAP;
  texture_sizes[texture_name] = {w, h};
  texture_lengths[texture_name] = images[0] ? int64_t(images[0]->size()) : 0;
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  // The faces go in the list field and the single image stays null; the final flag marks the
  // record as a cube map.
  saveTexture({texture_name, w, h, nullptr, images, true});
}

// Uploads all six faces afresh into the same GL object, so the size may change without any
// comparison with the old one.
void AShader::updateCubeMap(const std::vector<TexBytes>& images, int w, int h, const RName& texture_name) {
  if (images.size() != 6) throw std::invalid_argument("A cube map needs 6 faces");
  redLine({"Updating cubemap!!"});
  TexFormat f = texture_formats.count(texture_name) ? texture_formats[texture_name] : TexFormat{};
  for (const auto& img : images) checkLength(img, w, h, "updateCubeMap " + nameText(texture_name));
  activeUnit(unitOf(texture_name, "updateCubeMap"));
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(glTexture(texture_name)));
  uploadCubeFaces(images, w, h, f);
  texture_sizes[texture_name] = {w, h};
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  saveTexture({texture_name, w, h, nullptr, images, true});
}

// Attaches a texture to its own unit for drawing and leaves it bound there. A reserved name
// without a GL object is skipped silently.
void AShader::bindTexture(const RName& texture_name) {
  GLint tex = glTexture(texture_name);
  if (tex == -1) return;
  GLenum target = texture_D.count(texture_name) ? texture_D[texture_name] : GL_TEXTURE_2D;
  activeUnit(unitOf(texture_name, "bindTexture"));
  glBindTexture(target, GLuint(tex));
  if (target == GL_TEXTURE_CUBE_MAP) {
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
      glTexParameteri(target, wrap, GL_CLAMP_TO_EDGE);
  } else {
    // Set on every bind, so a change of wrap_textures takes effect the next time the texture is
    // bound.
    GLint wrap = wrap_textures ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    if (target != GL_TEXTURE_1D) glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  }
}

// ---- shared textures ------------------------------------------------------

std::shared_ptr<SharedTexture> SharedTexture::create(const TexBytes& image_data, int w, int h,
                                                     GLenum tex_internal_format, GLenum texture_dimension,
                                                     bool generate_mipmaps) {
  auto t = std::make_shared<SharedTexture>();
  t->texture_dimension = texture_dimension;
  t->mipmaps = generate_mipmaps;
  if (RenderRegistry::active() && RenderRegistry::active()()) {
    // Must be set before makeTexture, which stores the pixels for re-creation only when this flag
    // is on.
    t->save_for_recreate = true;
    if (RenderRegistry::addSharedTexture()) RenderRegistry::addSharedTexture()(t);
  }
  t->makeTexture(image_data, w, h, tex_internal_format, generate_mipmaps);
  return t;
}

// Works on unit 0 and leaves the texture bound there, replacing whatever a shader had on that
// unit.
void SharedTexture::makeTexture(const TexBytes& image_data, int w, int h, GLenum tex_internal_format,
                                bool generate_mipmaps) {
  bool depth = isDepth(tex_internal_format);
  TexFormat f = formatFor(tex_internal_format);
  if (!depth) checkLength(image_data, w, h, "SharedTexture");
  if (save_for_recreate) saved_texture = Saved{w, h, image_data};
  internal_format = tex_internal_format;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(texture_dimension, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(texture_dimension, 0, GLint(f.internal_format), w, h, 0, f.pixel_format, f.component_type,
               depth ? nullptr : ptr(image_data));
  if (depth) {
    glTexParameteri(texture_dimension, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    glTexParameteri(texture_dimension, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
  } else if (generate_mipmaps) {
    glGenerateMipmap(texture_dimension);
  }
  // Without data the length is 0, so the next updateTexture with a nonzero size does a full
  // upload.
  texture_length = image_data ? int64_t(image_data->size()) : 0;
}

// Uploads RGBA bytes into the existing object, so shaders that copied its id see the new pixels.
void SharedTexture::updateTexture(const TexBytes& image_data, int w, int h, bool generate_mipmaps) {
  checkLength(image_data, w, h, "SharedTexture.updateTexture");
  // Replaces the whole record, including its script; recreate puts the script back for that
  // reason.
  if (save_for_recreate) saved_texture = Saved{w, h, image_data};
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(texture_dimension, texture);
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint cw = 0, ch = 0;
  glGetTexLevelParameteriv(texture_dimension, 0, GL_TEXTURE_WIDTH, &cw);
  glGetTexLevelParameteriv(texture_dimension, 0, GL_TEXTURE_HEIGHT, &ch);
  // Works out the card's length from the level's size at 4 bytes per pixel, without reading any
  // pixels back.
  int64_t read_len = int64_t(std::max(cw, 0)) * std::max(ch, 0) * 4;
  if (read_len != texture_length)
    G().log("shared tex problem - length mismatch! Card says", read_len, ", code says", texture_length);
  int64_t want = int64_t(w) * h * 4;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Width and height are compared as well as length, since 2x8 and 4x4 both come to 64 bytes.
  if (!image_data || want != texture_length || want != read_len || cw != w || ch != h) {
    glTexImage2D(texture_dimension, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr(image_data));
    texture_length = want;
  } else {
    glTexSubImage2D(texture_dimension, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, ptr(image_data));
  }
  if (generate_mipmaps) glGenerateMipmap(texture_dimension);
}

// Uploads the saved pixels again. When a script is attached its current buffer is preferred,
// provided it still holds exactly w * h * 4 bytes; otherwise the last uploaded pixels serve.
void SharedTexture::recreate() {
  G().debug("recreate shared...", "<SharedTexture " + std::to_string(texture) + ">");
  if (!saved_texture) return;
  // A copy is needed because updateTexture overwrites saved_texture.
  Saved s = *saved_texture;
  TexBytes data = s.data;
  if (s.script) {
    TexBytes now = s.script->bytes();
    if (now && now->size() == size_t(s.w) * size_t(s.h) * 4)
      data = now;
    else
      G().error("SharedTexture", texture, ": the script's pixel buffer no longer holds", s.w, "x", s.h,
                "RGBA pixels; the last uploaded pixels are used");
  }
  updateTexture(data, s.w, s.h);
  if (saved_texture) saved_texture->script = s.script;
}

// Zeroing the id makes a second call harmless.
void SharedTexture::deleteTexture() {
  if (texture) glDeleteTextures(1, &texture);
  texture = 0;
}

}  // namespace vantle
