// AShader: program, attributes, uniforms, its vertex lists, drawing, recreation.
#include "engineassets/gl/shader.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "engineassets/gl/gl_log.h"
#include "engineassets/data/velapp.h"

namespace vantle {

// Runs a GLSL program together with the vertex lists, index lists and uniforms drawn with it.
// makeShader comes first, then createAttribs, then setVBO, because vertex array objects need a
// made shader and the pointers need the attribute layout. Setters mostly change CPU-side records;
// draw sends uniforms that differ from what the program holds, binds textures and draws the
// visible lists in vbos_order. Programs are shared between shaders of equal sources in one GL
// context through a weak cache. recreate relinks and uploads the saved textures and lists again,
// also after the context was replaced.
const GLenum TEXTURE_ENUM[16] = {
    GL_TEXTURE0,  GL_TEXTURE1,  GL_TEXTURE2,  GL_TEXTURE3,  GL_TEXTURE4,  GL_TEXTURE5,
    GL_TEXTURE6,  GL_TEXTURE7,  GL_TEXTURE8,  GL_TEXTURE9,  GL_TEXTURE10, GL_TEXTURE11,
    GL_TEXTURE12, GL_TEXTURE13, GL_TEXTURE14, GL_TEXTURE15};

std::string nameText(const RName& n) { return n ? *n : "None"; }

// Decided once, on the first call, and kept for the process. The create, bind and delete paths of
// vertex arrays all ask here, so an array made with the Apple entry points is also bound and
// deleted with them.
bool useAppleVAO() {
  static const bool flag = [] {
#ifdef __APPLE__
    bool f = epoxy_has_gl_extension("GL_APPLE_vertex_array_object");
#else
    bool f = false;  // the Apple entry points only matter on macOS
#endif
    G().log("USE_APPLE_VAO", f);
    return f;
  }();
  return flag;
}

// Hook slots that start empty, so callers test them before calling. Being function-local statics,
// they can be filled from any other static initializer without depending on initialization order.
std::function<bool()>& RenderRegistry::active() {
  static std::function<bool()> f;
  return f;
}
std::function<void(const std::shared_ptr<AShader>&)>& RenderRegistry::addShader() {
  static std::function<void(const std::shared_ptr<AShader>&)> f;
  return f;
}
std::function<void(const std::shared_ptr<SharedTexture>&)>& RenderRegistry::addSharedTexture() {
  static std::function<void(const std::shared_ptr<SharedTexture>&)> f;
  return f;
}

// ---- construction ---------------------------------------------------------

namespace {
// GL objects belong to the context that made them; after a context rebuild
// the old names must be forgotten, not deleted (they may name new objects).
void* currentContext() { return SDL_GL_GetCurrentContext(); }
}  // namespace

// One linked program and its two stages, owned jointly by the shaders that use it. The uniform
// values are kept here and not in AShader because GL stores them per program: what one shader
// sends, the others sharing it see too.
struct SharedProgramRec {
  void* context = nullptr;
  std::string key;
  GLuint program = 0, vertex = 0, fragment = 0;
  // Per uniform location, the values the program last received.
  std::vector<std::vector<double>> sent;
  // Runs parallel to sent, with the location as index; an entry of sent means something only where
  // known is 1. Both are grown together.
  std::vector<char> known;
  ~SharedProgramRec();
};

namespace {
// Programs by context and sources; weak so the last shader releasing one deletes it.
std::map<std::pair<void*, std::string>, std::weak_ptr<SharedProgramRec>>& programCache() {
  // Allocated and never freed, so a record released during static destruction at exit can still
  // look itself up here.
  static auto* cache = new std::map<std::pair<void*, std::string>, std::weak_ptr<SharedProgramRec>>();
  return *cache;
}
}  // namespace

// Runs when the last shader lets go of the program. The cache entry is removed only if it has
// expired; after a relink it already points at the newer record and has to stay.
SharedProgramRec::~SharedProgramRec() {
  // A newer program of the same sources may have taken the entry.
  if (auto it = programCache().find({context, key}); it != programCache().end() && it->second.expired())
    programCache().erase(it);
  // Names of a context that is gone (or going) are not ours to delete.
  if (context && context == currentContext() && program) {
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
  }
}

// Cuts the cached programs loose from a context that is going away. Shaders may still hold the
// records, but with context set to null their destructor makes no GL calls, and a later context
// that happens to get the same address can't find the old entries.
void AShader::forgetContextPrograms(void* context) {
  auto& cache = programCache();
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->first.first == context) {
      if (auto p = it->second.lock()) p->context = nullptr;
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<AShader> AShader::create(const std::string& name) {
  auto s = std::make_shared<AShader>(name);
  if (RenderRegistry::active() && RenderRegistry::active()()) {
    // Set before the caller can add any vertex list, since setVBO and keepSlice save copies for
    // recreate only while this flag is on.
    s->save_for_recreate = true;
    if (RenderRegistry::addShader()) RenderRegistry::addShader()(s);
  }
  return s;
}

AShader::AShader(std::string n) : name(std::move(n)) {
  startOpenGLLogIfRequested();
  bool apple = useAppleVAO();
  bool core = false;
  // The version and extension queries need a current context. Without one only the Apple flag can
  // turn vertex arrays on. Version 30 means OpenGL 3.0, where they became core.
  if (SDL_GL_GetCurrentContext())
    core = epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_vertex_array_object");
  use_vao = core || apple;
  if (!use_vao) G().error(colour::RED + "Vertex Arrays aren't available!" + colour::ENDC);
}

void AShader::p(const std::vector<std::string>& items) {
  if (!printing) return;
  std::vector<std::string> parts{colour::CYAN + name};
  parts.insert(parts.end(), items.begin(), items.end());
  // Closes the colour on the last part, which is the name itself when items is empty.
  parts.back() += colour::ENDC;
  G().logParts(parts);
}

// Unlike p, this logs whether or not printing is on. Callers use it just before throwing, so the
// log names the shader.
void AShader::e(const std::vector<std::string>& items) {
  std::vector<std::string> parts{colour::CYAN + "SHADER MINOR ERROR [" + name + "]:"};
  parts.insert(parts.end(), items.begin(), items.end());
  parts.back() += colour::ENDC;
  G().logParts(parts);
}

// ---- program --------------------------------------------------------------

namespace {

std::string shaderLog(GLuint s) {
  GLint len = 0;
  glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
  // GL may report a length of 0 when there is no log; one byte still gives the call a valid
  // buffer. The reported length includes the terminating zero but got doesn't, so the resize below
  // cuts it off: 43 reported, 42 kept.
  std::string log(size_t(std::max(len, 1)), '\0');
  GLsizei got = 0;
  glGetShaderInfoLog(s, GLsizei(log.size()), &got, log.data());
  log.resize(size_t(got));
  return log;
}

std::string programLog(GLuint p) {
  GLint len = 0;
  glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
  std::string log(size_t(std::max(len, 1)), '\0');
  GLsizei got = 0;
  glGetProgramInfoLog(p, GLsizei(log.size()), &got, log.data());
  log.resize(size_t(got));
  return log;
}

// Counts from 1 for each source it is given, so in fatalReport the vertex and fragment listings
// are numbered separately, which fits the line numbers in each stage's own log.
std::string numbered(const std::string& src) {
  std::string out;
  std::istringstream in(src);
  std::string line;
  int n = 1;
  while (std::getline(in, line)) out += std::to_string(n++) + " " + line + "\n";
  return out;
}

std::string unescapeNewlines(std::string s) {
  // Turns a backslash followed by n into a real newline. Every replacement shortens the text by
  // one character and the search goes on from the same place, so the loop ends.
  for (size_t i = 0; (i = s.find("\\n", i)) != std::string::npos;) s.replace(i, 2, "\n");
  return s;
}

}  // namespace

// Any text other than "lines" or "points" means triangles; the overload below treats unknown enum
// values the same way.
void AShader::makeShader(const std::string& vert, const std::string& frag, const std::string& mode) {
  GLenum m = GL_TRIANGLES;
  if (mode == "lines") m = GL_LINES;
  if (mode == "points") m = GL_POINTS;
  makeShader(vert, frag, m);
}

void AShader::makeShader(const std::string& vert, const std::string& frag, GLenum mode) {
  vertex_src = vert;
  fragment_src = frag;
  // With fatal set, a failure ends the process, so the lines after this run only with a linked
  // program. Setting shader_made and clearing shader_deleted is what allows createVAO, bindVAO and
  // recreate to do their work, also for a shader that was deleted and is made again.
  compileAndLink(true);
  draw_mode = (mode == GL_LINES || mode == GL_POINTS) ? mode : GL_TRIANGLES;
  shader_made = true;
  shader_deleted = false;
}

// Takes a cached program of the same sources or builds a new one. Say A and B share P1 and both
// relink: A finds its own P1, so it builds P2 and caches it; B then finds P2, which isn't its own,
// and adopts it; P1 goes when B drops it.
void AShader::compileAndLink(bool fatal, bool relink) {
  std::string key = vertex_src;
  // The zero byte marks where the vertex source ends, so sources "ab" and "c" don't get the same
  // key as "a" and "bc".
  key += '\0';
  key += fragment_src;
  if (auto it = programCache().find({currentContext(), key}); it != programCache().end()) {
    // Relinking makes a new program, which the shaders of the same sources
    // that relink after this one then share.
    if (auto shared = it->second.lock(); shared && !(relink && shared == program_)) {
      program_ = shared;
      shader = shared->program;
      vertex = shared->vertex;
      fragment = shared->fragment;
      made_in_ = currentContext();
      return;
    }
  }
  auto compile = [](GLenum kind, const std::string& src, bool& ok) {
    GLuint s = glCreateShader(kind);
    const char* text = src.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint status = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &status);
    ok = status == GL_TRUE;
    return s;
  };
  bool vok = false, fok = false;
  GLuint v = compile(GL_VERTEX_SHADER, vertex_src, vok);
  GLuint f = compile(GL_FRAGMENT_SHADER, fragment_src, fok);
  std::string failure, what;
  GLuint prog = 0;
  if (!vok || !fok) {
    failure = std::string("Shader compile failure (") + (!vok ? "vertex" : "fragment") + "): " +
              shaderLog(!vok ? v : f);
    what = std::string("The ") + (!vok ? "vertex" : "fragment") + " stage of shader '" + name +
           "' did not compile, so the program was never linked.";
  } else {
    prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    glLinkProgram(prog);
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
      failure = "Shader link failure: " + programLog(prog);
      what = "Both stages of shader '" + name + "' compiled but the program did not link.";
    }
  }
  if (failure.empty()) {
    // The previous program goes with its last user (unless its context is gone).
    auto shared = std::make_shared<SharedProgramRec>();
    shared->context = currentContext();
    shared->key = key;
    shared->program = prog;
    shared->vertex = v;
    shared->fragment = f;
    // The cache entry is replaced before program_ lets go of the old record. If that was its last
    // user, its destructor runs on the next line, finds a live entry and leaves it alone.
    programCache()[{shared->context, key}] = shared;
    program_ = shared;
    shader = prog;
    vertex = v;
    fragment = f;
    made_in_ = currentContext();
    return;
  }
  // The members still describe the previous program at this point, so after this throw the shader
  // goes on drawing with it. The new objects belong to no record and are deleted by hand.
  if (!fatal) {
    glDeleteShader(v);
    glDeleteShader(f);
    if (prog) glDeleteProgram(prog);
    throw std::runtime_error("Shader " + name + ": " + failure);
  }
  // Stored even though the build failed, because fatalReport reads the logs through these members.
  vertex = v;
  fragment = f;
  shader = prog;
  fatalReport(failure, what);
}

// Prints both sources, the stage and program logs and some driver limits, then ends the process;
// it doesn't return to its caller.
void AShader::fatalReport(const std::string& failure, const std::string& what) {
  std::string out = colour::RED + name + "\n";
  out += unescapeNewlines(failure) + "\n";
  out += "COMPILED CODE WITH LINE NUMBERS\n";
  out += numbered(vertex_src);
  out += numbered(fragment_src);
  out += what + "\n";
  auto stageLog = [&](GLuint s, const char* label) {
    out += std::string("glGetShaderInfoLog ") + label + "\n";
    GLint compiled = 0;
    // The name is checked first because asking GL for the state of an object that doesn't exist
    // raises an error and leaves the output untouched.
    if (s == 0 || !glIsShader(s)) {
      out += "Could not retrieve glGetShaderInfoLog!\n";
      out += std::string("The ") + label + " shader object does not exist.\n";
      return;
    }
    glGetShaderiv(s, GL_COMPILE_STATUS, &compiled);
    out += "[" + shaderLog(s) + "]\n";
  };
  stageLog(vertex, "vertex");
  stageLog(fragment, "fragment");
  out += "glGetProgramInfoLog\n";
  if (shader == 0 || !glIsProgram(shader)) {
    out += "Could not retrieve glGetProgramInfoLog!\n";
    out += "No program was linked, because a stage failed to compile.\n";
  } else {
    out += "[" + programLog(shader) + "]\n";
  }
  const std::pair<const char*, GLenum> limits[] = {
      {"GL_MAX_VARYING_VECTORS", GL_MAX_VARYING_VECTORS},
      {"GL_MAX_VERTEX_ATTRIBS", GL_MAX_VERTEX_ATTRIBS},
      {"GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS", GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS},
      {"GL_MAX_VERTEX_UNIFORM_VECTORS", GL_MAX_VERTEX_UNIFORM_VECTORS}};
  for (auto [label, e] : limits) {
    GLint v = 0;
    glGetIntegerv(e, &v);
    out += std::string(label) + " " + std::to_string(v) + "\n";
  }
  out += colour::ENDC;
  G().windowsColourablePrint(out);
  // _exit doesn't flush the C streams, so the report is pushed out here. The _exit below is
  // reached only if the hook returns.
  std::fflush(stdout);
  std::fflush(stderr);
  processExit()(1);
  _exit(1);
}

// ---- attributes -----------------------------------------------------------

void AShader::createAttribs(const std::map<std::string, std::pair<int, GLenum>>& plist,
                            const std::vector<std::string>& key_order) {
  if (key_order.size() != plist.size()) {
    e({""});
    std::string order = "[", names = "[";
    for (size_t i = 0; i < key_order.size(); ++i) order += (i ? ", '" : "'") + key_order[i] + "'";
    size_t i = 0;
    for (const auto& [k, _] : plist) names += (i++ ? ", '" : "'") + k + "'";
    throw std::runtime_error("Wrong number of attributes in key_order! " + order + "] vs attribs: " +
                             names + "]");
  }
  std::map<std::string, AttribRecord> table;
  single_vert_byte_length = 0;
  single_vert_count = 0;
  attribs_order = key_order;
  for (size_t i = 0; i < key_order.size(); ++i) {
    const std::string& an = key_order[i];
    auto it = plist.find(an);
    if (it == plist.end()) throw std::out_of_range(an);
    // GL also reports -1 for an attribute that is declared but doesn't affect the output. It then
    // gets its index in key_order, so that the layout still counts its components.
    GLint loc = shader ? glGetAttribLocation(shader, an.c_str()) : -1;
    if (loc == -1) {
      G().debug(an + " not found in shader! Is it referenced in main()?");
      loc = GLint(i);
    }
    AttribRecord r;
    r.location = loc;
    r.length = it->second.first;
    r.type = it->second.second;
    // Attributes are packed in key_order without gaps, four bytes per component. With a position
    // of 3 and a texture coordinate of 2, the offsets are 0 and 12, a vertex has 5 components and
    // the stride is 20 bytes.
    r.pointer = single_vert_byte_length;
    r.single_size = 4;
    single_vert_count += r.length;
    single_vert_byte_length += size_t(r.length) * r.single_size;
    table[an] = r;
  }
  attribs = std::move(table);
}

// Records the layout against the buffer bound to GL_ARRAY_BUFFER at this moment, so the vertex
// buffer has to be bound first. The offsets go in as pointers, as GL expects for a bound buffer.
void AShader::setAttribPointers() {
  for (const auto& an : attribs_order) {
    const AttribRecord& r = attribs->at(an);
    glVertexAttribPointer(GLuint(r.location), r.length, r.type, GL_FALSE, GLsizei(single_vert_byte_length),
                          reinterpret_cast<const void*>(r.pointer));
    glEnableVertexAttribArray(GLuint(r.location));
  }
}

void AShader::disableAttribs() {
  for (const auto& an : attribs_order) {
    const AttribRecord& r = attribs->at(an);
    // Errors left by earlier calls are drained first, so the one read below belongs to this
    // attribute.
    while (glGetError() != GL_NO_ERROR) {
    }
    glDisableVertexAttribArray(GLuint(r.location));
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
      std::ostringstream o;
      o << colour::RED << "Error with attribute " << an << "\n{'location': " << r.location
        << ", 'length': " << r.length << ", 'type': " << r.type << ", 'pointer': " << r.pointer
        << ", 'single_size': " << r.single_size << "}\nShader: " << name
        << "\nglDisableVertexAttribArray rejected location " << r.location << " (GL error " << err
        << ")\n" << colour::ENDC;
      G().windowsColourablePrint(o.str());
      std::fflush(stdout);
      processExit()(1);
      _exit(1);
    }
  }
}

// ---- uniforms -------------------------------------------------------------

void AShader::createUniforms(const std::vector<std::pair<std::string, UniformDesc>>& uniform_dict) {
  // Starts an empty table, so handles from uniformHandle taken before this call no longer apply.
  // createUniform by itself replaces in place or appends, which keeps existing handles valid.
  uniforms.emplace();
  for (const auto& [n, desc] : uniform_dict) createUniform(n, desc.length, desc.type, desc.count);
}

void AShader::createUniform(const std::string& uniform_name, int length, int var_type,
                            std::optional<int> count) {
  if (!uniforms) uniforms.emplace();
  UniformRecord r;
  r.location = shader ? glGetUniformLocation(shader, uniform_name.c_str()) : -1;
  r.type = var_type;
  r.length = length;
  r.count = count;
  // Every shape starts with a value of the right size, so a draw before the first setUniform has
  // something to send: count 3 of length 2 gives six zeros, and a matrix gets ones at indices 0,
  // 5, 10 and 15, the identity.
  if (count) {
    r.value.assign(size_t(*count) * size_t(std::max(length, 0)), 0.0);
    r.scalar = false;
  } else if (var_type == UNIFORM_MAT4) {
    for (int m = 0; m < std::max(length, 1); ++m)
      for (int i = 0; i < 16; ++i) r.value.push_back(i % 5 == 0 ? 1.0 : 0.0);
    r.scalar = false;
  } else if (length == 1) {
    r.value = {0.0};
    r.scalar = true;
  } else {
    r.value.assign(size_t(std::max(length, 0)), 0.0);
    r.scalar = false;
  }
  if (var_type != UNIFORM_MAT4) {
    // GL has no plain call for more than four components, so a longer uniform becomes an array of
    // single values: length 6 turns into count 6, length 1 and the name "glUniform1fv".
    if (length > 4) {
      r.count = length;
      r.length = 1;
    }
    // This name is for messages; activateUniformRecord picks the actual call from type, length and
    // count.
    r.uniform_func = "glUniform" + std::to_string(r.length) +
                     (var_type == GL_FLOAT ? "f" : "i") + (r.count ? "v" : "");
  }
  for (auto& [k, v] : *uniforms)
    if (k == uniform_name) {
      v = r;
      return;
    }
  uniforms->emplace_back(uniform_name, r);
}

bool AShader::hasUniform(const std::string& n) const {
  if (!uniforms) return false;
  for (const auto& [k, _] : *uniforms)
    if (k == n) return true;
  return false;
}

const UniformRecord& AShader::uniform(const std::string& n) const {
  if (uniforms)
    for (const auto& [k, v] : *uniforms)
      if (k == n) return v;
  throw std::out_of_range(n);
}

// Changes the stored record only; GL sees the value at the next draw or activateUniform. var_type
// matters only for a name that doesn't exist yet, which is then created; without it an unknown
// name throws out_of_range.
void AShader::setUniform(const std::string& uniform_name, const UniformValue& value,
                         std::optional<int> var_type, std::optional<size_t> component_index) {
  if (var_type && !hasUniform(uniform_name))
    createUniform(uniform_name, value.list ? int(value.items.size()) : 1, *var_type);
  UniformRecord& r = const_cast<UniformRecord&>(uniform(uniform_name));
  if (r.type == UNIFORM_MAT4 && component_index) {
    // Counted in floats, not in matrices: index 16 writes from the start of the second matrix. The
    // list grows if the new values reach past its end.
    size_t at = *component_index;
    if (r.value.size() < at + value.items.size()) r.value.resize(at + value.items.size(), 0.0);
    std::copy(value.items.begin(), value.items.end(), r.value.begin() + long(at));
    return;
  }
  if (value.list && value.items.empty() && r.length != 0)
    throw std::runtime_error("Trying to set a uniform with no value! " + uniform_name);
  std::vector<double> v = value.items;
  // Drops the fraction toward zero, so 2.7 becomes 2 and -2.7 becomes -2. The stored value then
  // equals what GL receives, which keeps the comparison in sendUniform meaningful.
  if (r.type == GL_BOOL || r.type == GL_INT)
    for (double& d : v) d = double(int64_t(d));
  r.value = std::move(v);
  r.scalar = !value.list && r.type != UNIFORM_MAT4;
}

int AShader::uniformHandle(const std::string& n) const {
  if (uniforms)
    for (size_t i = 0; i < uniforms->size(); ++i)
      if ((*uniforms)[i].first == n) return int(i);
  throw std::out_of_range(n);
}

// The fast way to set a uniform: the handle is an index from uniformHandle, so no name is
// searched. A negative or too large handle makes at() throw.
void AShader::setUniformAt(int handle, const double* values, size_t count) {
  UniformRecord& r = uniforms->at(size_t(handle)).second;
  // Same size as before: assign reuses the storage.
  r.value.assign(values, values + count);
  if (r.type == GL_BOOL || r.type == GL_INT)
    for (double& d : r.value) d = double(int64_t(d));
  r.scalar = count == 1 && r.type != UNIFORM_MAT4;
}

// Sends the value without comparing. The program must already be in use, because glUniform calls
// act on the current program.
void AShader::activateUniform(const std::string& uni) {
  UniformRecord& r = const_cast<UniformRecord&>(uniform(uni));
  activateUniformRecord(uni, r);
  // What the program now holds, for the next draw's comparison.
  if (program_ && shader == program_->program && r.location >= 0 && r.location < 4096) {
    const size_t loc = size_t(r.location);
    if (program_->sent.size() <= loc) {
      program_->sent.resize(loc + 1);
      program_->known.resize(loc + 1, 0);
    }
    program_->sent[loc] = r.value;
    program_->known[loc] = 1;
  }
}

// Sends a uniform unless the program already holds that value: the program
// keeps its uniforms between draws, and shaders sharing it compare with what
// the last of them sent.
void AShader::sendUniform(const std::string& uni, UniformRecord& r) {
  SharedProgramRec* p = program_.get();
  // Without a matching program record there is nothing to compare with, and a location of -1 can't
  // index the lists. The bound of 4096 limits how far they can grow; uniforms beyond it are sent
  // on every draw.
  if (!p || r.location < 0 || r.location >= 4096 || shader != p->program) {
    activateUniformRecord(uni, r);
    return;
  }
  const size_t loc = size_t(r.location);
  if (p->sent.size() <= loc) {
    p->sent.resize(loc + 1);
    p->known.resize(loc + 1, 0);
  }
  // An exact comparison of the stored doubles. A NaN isn't equal to itself, so a value holding one
  // is sent again on every draw.
  if (p->known[loc] && p->sent[loc] == r.value) return;
  activateUniformRecord(uni, r);
  p->sent[loc] = r.value;
  p->known[loc] = 1;
}

void AShader::activateUniformRecord(const std::string& uni, UniformRecord& r) {
  std::string problem;
  const auto& v = r.value;
  GLint loc = r.location;
  // Empties the error queue so that the check at the end reports only the upload made here.
  // Problems are logged, not thrown, and the draw carries on.
  while (glGetError() != GL_NO_ERROR) {
  }
  if (r.type == UNIFORM_MAT4) {
    // The size is checked before the upload because GL reads length times 16 floats from the
    // pointer whatever the vector really holds: two matrices need 32 values.
    if (v.size() < size_t(r.length) * 16) {
      problem = "expected " + std::to_string(r.length * 16) + " floats, got " + std::to_string(v.size());
    } else {
      // Drawn per sprite: no allocation for the usual single matrix.
      if (r.length == 1) {
        std::array<float, 16> f;
        std::copy_n(v.begin(), 16, f.begin());
        glUniformMatrix4fv(loc, 1, GL_FALSE, f.data());
      } else {
        std::vector<float> f(v.begin(), v.end());
        glUniformMatrix4fv(loc, r.length, GL_FALSE, f.data());
      }
    }
  } else {
    // Bools and ints both go through the integer calls, which GL accepts for bool uniforms.
    bool is_int = r.type != GL_FLOAT;
    if (r.count) {
      // count is the number of array elements and length the components of each, so three vec2
      // need 6 values.
      size_t need = size_t(*r.count) * size_t(r.length);
      if (v.size() < need) {
        problem = "expected " + std::to_string(need) + " values, got " + std::to_string(v.size());
      } else if (is_int) {
        std::vector<GLint> iv(v.begin(), v.end());
        switch (r.length) {
          case 1: glUniform1iv(loc, *r.count, iv.data()); break;
          case 2: glUniform2iv(loc, *r.count, iv.data()); break;
          case 3: glUniform3iv(loc, *r.count, iv.data()); break;
          default: glUniform4iv(loc, *r.count, iv.data()); break;
        }
      } else {
        std::vector<GLfloat> fv(v.begin(), v.end());
        switch (r.length) {
          case 1: glUniform1fv(loc, *r.count, fv.data()); break;
          case 2: glUniform2fv(loc, *r.count, fv.data()); break;
          case 3: glUniform3fv(loc, *r.count, fv.data()); break;
          default: glUniform4fv(loc, *r.count, fv.data()); break;
        }
      }
    } else if (v.size() != size_t(r.length) || (r.length > 1 && r.scalar)) {
      problem = r.uniform_func + " takes " + std::to_string(r.length) + " values, got " +
                std::to_string(v.size());
    } else if (is_int) {
      switch (r.length) {
        case 1: glUniform1i(loc, GLint(v[0])); break;
        case 2: glUniform2i(loc, GLint(v[0]), GLint(v[1])); break;
        case 3: glUniform3i(loc, GLint(v[0]), GLint(v[1]), GLint(v[2])); break;
        default: glUniform4i(loc, GLint(v[0]), GLint(v[1]), GLint(v[2]), GLint(v[3])); break;
      }
    } else {
      switch (r.length) {
        case 1: glUniform1f(loc, GLfloat(v[0])); break;
        case 2: glUniform2f(loc, GLfloat(v[0]), GLfloat(v[1])); break;
        case 3: glUniform3f(loc, GLfloat(v[0]), GLfloat(v[1]), GLfloat(v[2])); break;
        default: glUniform4f(loc, GLfloat(v[0]), GLfloat(v[1]), GLfloat(v[2]), GLfloat(v[3])); break;
      }
    }
  }
  if (problem.empty()) {
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) problem = "GL error " + std::to_string(err);
  }
  if (!problem.empty()) {
    std::ostringstream rec;
    rec << "{'location': " << r.location << ", 'type': " << r.type << ", 'length': " << r.length
        << ", 'count': " << (r.count ? std::to_string(*r.count) : "None") << "}";
    G().log("error activating uniform", uni);
    G().log(rec.str());
    G().log(problem);
  }
}

// ---- vertex lists ---------------------------------------------------------

void AShader::setVBO(const VertexList& vlist, const RName& vbo_name, bool is_static) {
  if (save_for_recreate) saved_vlists[vbo_name] = vlist;
  // A plain upload ends the link to a script's buffer. A caller that wants to keep it calls
  // keepScriptVertexList afterwards, as recreate does.
  script_vlists.erase(vbo_name);
  auto it = vbos.find(vbo_name);
  if (it == vbos.end()) {
    if (!attribs) {
      e({""});
      throw std::runtime_error("VBOs must be set after attributes have been created!");
    }
    // createVAO leaves the new array bound, just as bindVAO does in the other branch, so the
    // pointers set below are recorded in it.
    if (use_vao) createVAO(vbo_name);
    vbos_order.push_back(vbo_name);
    it = vbos.emplace(vbo_name, std::make_unique<VertexBuffer>(vlist, is_static)).first;
  } else {
    if (use_vao) bindVAO(vbo_name);
    it->second->set(vlist);
  }
  if (use_vao && vaos.count(vbo_name)) {
    it->second->bind();
    setAttribPointers();
    // The vertex array is unbound before the attributes are disabled. The enabled flags are part
    // of the bound array, so disabling them first would switch them off in the layout just
    // recorded.
    unbindVAO();
    disableAttribs();
    VertexBuffer::unbind();
  }
  vbos_hidden[vbo_name] = false;
  p({"VBOlen", nameText(vbo_name), std::to_string(vlist.length())});
}

void AShader::remakeVBO(const VertexList& vlist, const RName& vbo_name, bool is_static) {
  auto it = vbos.find(vbo_name);
  if (it == vbos.end()) {
    e({""});
    throw std::runtime_error("VBO " + nameText(vbo_name) + " doesn't exist!");
  }
  // The GL buffer is released before setVBO fills the list again, while the name keeps its entry
  // and therefore its place in the draw order.
  it->second->release();
  setVBO(vlist, vbo_name, is_static);
}

void AShader::sliceVBO(const VertexList& newlist, size_t start, const RName& vbo_name) {
  auto it = vbos.find(vbo_name);
  if (it == vbos.end()) {
    e({""});
    throw std::runtime_error("VBO " + nameText(vbo_name) + " doesn't exist!");
  }
  // start counts in the units of length(). Ending exactly at the end is allowed: in a list of
  // length 10, start 7 with 3 new entries passes and start 8 throws.
  size_t stop = start + newlist.length();
  size_t len = it->second->length();
  if (stop > len) {
    e({""});
    throw std::runtime_error("VBO isn't long enough! Tried to edit " + std::to_string(start) + ":" +
                             std::to_string(stop) + " in vbo of len " + std::to_string(len));
  }
  it->second->replace(start, newlist);
  // The saved copy is patched in floats, so the start is multiplied by the row length: start 2
  // with rows of 5 gives offset 10.
  keepSlice(vbo_name, *it->second, start * it->second->list().rowLength(), newlist.floats.size());
}

void AShader::sliceVBOFloats(const float* floats, size_t count, size_t start, const RName& vbo_name) {
  auto it = vbos.find(vbo_name);
  if (it == vbos.end()) {
    e({""});
    throw std::runtime_error("VBO " + nameText(vbo_name) + " doesn't exist!");
  }
  const VertexList& l = it->second->list();
  // Offsets here count single floats, which is only accepted for flat lists; lists of rows go
  // through sliceVBO.
  if (!l.flat) throw std::invalid_argument("VBO " + nameText(vbo_name) + " is a list of rows, not of floats");
  if (start + count > l.floats.size()) {
    e({""});
    throw std::runtime_error("VBO isn't long enough! Tried to edit " + std::to_string(start) + ":" +
                             std::to_string(start + count) + " in vbo of len " + std::to_string(l.floats.size()));
  }
  it->second->replaceFloats(start, floats, count);
  keepSlice(vbo_name, *it->second, start, count);
}

// Called after the buffer was changed, so its list already holds the new values. If the saved copy
// is missing or has another shape, the whole list is copied instead of the range.
void AShader::keepSlice(const RName& vbo_name, const VertexBuffer& b, size_t off, size_t count) {
  if (!save_for_recreate) return;
  // Only the edited range is copied into the saved list: slot writes come
  // every frame and the lists can be large.
  auto saved = saved_vlists.find(vbo_name);
  const VertexList& l = b.list();
  if (saved == saved_vlists.end() || saved->second.floats.size() != l.floats.size() ||
      saved->second.flat != l.flat || saved->second.rows != l.rows) {
    saved_vlists[vbo_name] = l;
    return;
  }
  std::copy_n(l.floats.begin() + std::ptrdiff_t(off), count, saved->second.floats.begin() + std::ptrdiff_t(off));
}

// Clears the name from every table, including the saved copies, so recreate won't bring the list
// back. A name that doesn't exist passes through without an error.
void AShader::removeVBO(const RName& vbo_name) {
  VertexBuffer::unbind();
  unbindVAO();
  auto it = vbos.find(vbo_name);
  if (it != vbos.end()) {
    it->second->release();
    vbos.erase(it);
  }
  saved_vlists.erase(vbo_name);
  script_vlists.erase(vbo_name);
  auto v = vaos.find(vbo_name);
  if (v != vaos.end()) {
    if (useAppleVAO())
      glDeleteVertexArraysAPPLE(1, &v->second);
    else
      glDeleteVertexArrays(1, &v->second);
    vaos.erase(v);
  }
  vbos_order.erase(std::remove(vbos_order.begin(), vbos_order.end(), vbo_name), vbos_order.end());
  vbos_hidden.erase(vbo_name);
  auto ix = vbo_indices.find(vbo_name);
  if (ix != vbo_indices.end()) {
    // The buffer is still 0 if the indices were set but not yet drawn, since drawVBO creates it on
    // first use.
    if (ix->second.buffer) glDeleteBuffers(1, &ix->second.buffer);
    vbo_indices.erase(ix);
  }
}

// Changes draw order only. By default the lists sort by name, with an unnamed one sorting as
// "None". Reversing comes after the stable sort, so entries that compare equal also end up in
// opposite order.
void AShader::sortVBOs(bool reverse, std::function<bool(const RName&, const RName&)> less) {
  if (!less) less = [](const RName& a, const RName& b) { return nameText(a) < nameText(b); };
  std::stable_sort(vbos_order.begin(), vbos_order.end(), less);
  if (reverse) std::reverse(vbos_order.begin(), vbos_order.end());
}

void AShader::swapVBOs(const RName& name1, const RName& name2) {
  auto a = std::find(vbos_order.begin(), vbos_order.end(), name1);
  auto b = std::find(vbos_order.begin(), vbos_order.end(), name2);
  if (a == vbos_order.end()) throw std::out_of_range(nameText(name1) + " is not in the draw order");
  if (b == vbos_order.end()) throw std::out_of_range(nameText(name2) + " is not in the draw order");
  std::iter_swap(a, b);
}

void AShader::moveVBOafter(const RName& name1, const RName& name2) {
  auto a = std::find(vbos_order.begin(), vbos_order.end(), name1);
  if (a == vbos_order.end()) throw std::out_of_range(nameText(name1) + " is not in the draw order");
  if (std::find(vbos_order.begin(), vbos_order.end(), name2) == vbos_order.end())
    throw std::out_of_range(nameText(name2) + " is not in the draw order");
  vbos_order.erase(a);
  // Searched again because the erase invalidates iterators. Moving A after C in A, B, C gives B,
  // C, A. Both names were checked before the erase, so a failed call leaves the order as it was.
  auto b = std::find(vbos_order.begin(), vbos_order.end(), name2);
  vbos_order.insert(b + 1, name1);
}

void AShader::hideVBO(const RName& vbo_name, bool hide) { vbos_hidden[vbo_name] = hide; }

// Makes no GL call; pending tells drawVBO to upload at the next draw. The maximum is taken once
// here, before the vector is moved away, so each draw can check the range without scanning the
// indices.
void AShader::setVBOIndices(const RName& vbo_name, std::vector<GLuint> indices) {
  IndexList& l = vbo_indices[vbo_name];
  l.max_index = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
  l.indices = std::move(indices);
  l.pending = true;
}

void AShader::draw() {
  if (vbos.empty()) return;
  // Has to come before the uniforms, which are sent to the program in use. It is released on both
  // exits, also when a list throws, so later GL code doesn't inherit it.
  glUseProgram(shader);
  try {
    if (uniforms)
      for (auto& [n, r] : *uniforms) sendUniform(n, r);
    for (const auto& t : texture_order) bindTexture(t);
    for (const auto& n : vbos_order) {
      auto h = vbos_hidden.find(n);
      if (h != vbos_hidden.end() && h->second) continue;
      if (vbos.count(n)) drawVBO(n);
    }
  } catch (...) {
    glUseProgram(0);
    throw;
  }
  glUseProgram(0);
}

void AShader::drawVBO(const RName& vbo_name) {
  VertexBuffer& b = *vbos.at(vbo_name);
  const VertexList& l = b.list();
  // For a flat list the vertices are worked out from the components: 30 floats at 5 per vertex
  // make 6, and 32 floats also make 6 because the division drops the incomplete one.
  GLsizei count = l.flat ? GLsizei(single_vert_count ? l.floats.size() / size_t(single_vert_count) : 0)
                         : GLsizei(l.rows);
  IndexList* ix = nullptr;
  if (!vbo_indices.empty()) {
    auto it = vbo_indices.find(vbo_name);
    if (it != vbo_indices.end()) {
      ix = &it->second;
      // An empty index list draws nothing, whereas a list without an entry in vbo_indices is drawn
      // in full with glDrawArrays. For a list of 4 vertices the highest index that passes the
      // check below is 3.
      if (ix->indices.empty()) return;
      // An index past the list's end would read outside the buffer.
      if (ix->max_index >= GLuint(count))
        throw std::runtime_error("Shader Error: list " + nameText(vbo_name) + " of " + std::to_string(count) +
                                 " vertices has an index " + std::to_string(ix->max_index) + " (shader " + name +
                                 ")");
    }
  }
  auto drawIt = [&] {
    if (!ix) {
      glDrawArrays(draw_mode, 0, count);
      return;
    }
    if (!ix->buffer) {
      glGenBuffers(1, &ix->buffer);
      ix->pending = true;
    }
    // This binding is part of the bound vertex array, so it is made after bindVAO and reset before
    // unbindVAO. With a buffer bound, the null pointer in glDrawElements means offset 0.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ix->buffer);
    if (ix->pending) {
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(ix->indices.size() * sizeof(GLuint)), ix->indices.data(),
                   GL_STATIC_DRAW);
      ix->pending = false;
    }
    glDrawElements(draw_mode, GLsizei(ix->indices.size()), GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  };
  if (use_vao && vaos.count(vbo_name)) {
    bindVAO(vbo_name);
    b.bind();
    drawIt();
    unbindVAO();
    VertexBuffer::unbind();
  } else {
    b.bind();
    // Without a vertex array there is no stored layout, so the pointers are set for each draw and
    // disabled afterwards.
    setAttribPointers();
    drawIt();
    VertexBuffer::unbind();
    disableAttribs();
  }
}

// Returns with the new array bound; the caller records a layout in it and unbinds it. It does
// nothing before makeShader or after deleteShader, and drawVBO then sets the pointers itself.
void AShader::createVAO(const RName& vbo_name) {
  if (!shader_made || shader_deleted || !use_vao) return;
  if (vaos.count(vbo_name)) {
    e({""});
    throw std::runtime_error("Shader Error: A VAO with name " + nameText(vbo_name) +
                             " has already been created!");
  }
  GLuint v = 0;
  if (useAppleVAO()) {
    glGenVertexArraysAPPLE(1, &v);
    glBindVertexArrayAPPLE(v);
  } else {
    glGenVertexArrays(1, &v);
    glBindVertexArray(v);
  }
  vaos[vbo_name] = v;
}

bool AShader::bindVAO(const RName& vbo_name) {
  if (!shader_made || shader_deleted || !use_vao) return false;
  GLuint v = vaos.at(vbo_name);
  if (useAppleVAO())
    glBindVertexArrayAPPLE(v);
  else
    glBindVertexArray(v);
  return true;
}

bool AShader::unbindVAO() {
  if (!shader_made || shader_deleted || !use_vao) return false;
  if (useAppleVAO())
    glBindVertexArrayAPPLE(0);
  else
    glBindVertexArray(0);
  return true;
}

// ---- lifetime -------------------------------------------------------------

void AShader::deleteShader() {
  if (!shader_made || shader_deleted) return;
  resetTextures();
  // Drops this shader's share of the program; the GL program itself is deleted only if no other
  // shader uses it.
  program_.reset();
  shader = 0;
  shader_deleted = true;
  for (auto& [_, b] : vbos) b->release();
  vbos.clear();
  for (auto& [_, ix] : vbo_indices)
    if (ix.buffer) glDeleteBuffers(1, &ix.buffer);
  vbo_indices.clear();
  for (auto& [_, v] : vaos) {
    if (useAppleVAO())
      glDeleteVertexArraysAPPLE(1, &v);
    else
      glDeleteVertexArrays(1, &v);
  }
  vaos.clear();
}

void AShader::recreate() {
  if (!shader_made || shader_deleted) {
    G().debug("Shader false!", name);
    return;
  }
  // Compared before compileAndLink, which sets made_in_ to the current context.
  bool same_context = made_in_ == currentContext();
  // Not fatal, so broken sources throw here and the textures and lists below are left as they are.
  // A newly built program starts with no known values, so the next draw sends every uniform again.
  compileAndLink(false, true);
  for (const SavedTexture& s : std::vector<SavedTexture>(saved_textures)) {
    if (s.cube) {
      updateCubeMap(s.faces, s.w, s.h, s.name);
      continue;
    }
    TexBytes data = s.data;
    if (s.script) {
      TexBytes now = s.script->bytes();
      // A script's live pixels are used only if they still fill the texture at four bytes per
      // pixel: 64 by 64 needs 16384 bytes. Otherwise the last saved pixels stand in.
      if (now && now->size() == size_t(s.w) * size_t(s.h) * 4)
        data = now;
      else
        G().error("Shader", name, "texture", nameText(s.name),
                  ": the script's pixel buffer no longer holds", s.w, "x", s.h,
                  "RGBA pixels; the last uploaded pixels are used");
    }
    updateTexture(data, s.w, s.h, s.name);
    if (s.script) keepScriptTexture(s.name, s.script);
  }
  // Vertex array objects are not shared between contexts: after a context
  // rebuild the old ones are gone, so the layouts are recorded afresh.
  if (!same_context) {
    vaos.clear();
    // Each buffer is built anew from the list kept in memory, with its static or dynamic usage
    // carried over.
    for (auto& [n, b] : vbos) b = std::make_unique<VertexBuffer>(b->list(), b->usage() == GL_STATIC_DRAW);
    for (auto& [n, ix] : vbo_indices) {
      // Forgotten without a delete, since the number may name another object in the new context.
      // The next draw creates the buffer and uploads the indices again.
      ix.buffer = 0;
      ix.pending = true;
    }
  }
  // Copied because remakeVBO goes through setVBO, which erases the script entry of each list; the
  // copy lets the link be restored after the upload. The saved lists are copied for the loop too,
  // as setVBO writes to them.
  auto scripts = script_vlists;
  for (const auto& [n, l] : std::map<RName, VertexList>(saved_vlists)) {
    if (!vbos.count(n)) continue;
    if (use_vao && !vaos.count(n)) createVAO(n);
    VertexList list = l;
    auto sc = scripts.find(n);
    if (sc != scripts.end()) {
      if (auto now = sc->second->vertexList())
        list = std::move(*now);
      else
        G().error("Shader", name, "vertex list", nameText(n),
                  ": the script's list no longer reads as vertex rows; the last uploaded list is used");
    }
    remakeVBO(list, n);
    if (sc != scripts.end()) keepScriptVertexList(n, sc->second);
  }
}

// Ties a saved texture to the script buffer its pixels came from, so recreate can read the current
// ones. Cube maps are passed over, because recreate restores them from their saved faces.
void AShader::keepScriptTexture(const RName& texture_name, std::shared_ptr<ScriptBuffer> buffer) {
  for (auto& t : saved_textures)
    if (t.name == texture_name && !t.cube) t.script = std::move(buffer);
}

// Must follow setVBO, which clears the link, and takes effect only for an existing list of a
// shader that saves its data for recreate.
void AShader::keepScriptVertexList(const RName& vbo_name, std::shared_ptr<ScriptBuffer> buffer) {
  if (save_for_recreate && vbos.count(vbo_name)) script_vlists[vbo_name] = std::move(buffer);
}

}  // namespace vantle
