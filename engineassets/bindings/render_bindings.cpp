// Shaders, shader textures, shared textures and framebuffers for scripts.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/registry.h"
#include "engineassets/gl/framebuffer.h"
#include "engineassets/gl/shader.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// Turns a script's name into an RName. None becomes the empty optional, which counts as a name in
// its own right, and anything that isn't a string goes through Python's str(), so 5 and "5" name
// the same entry.
RName nameOf(py::handle h) {
  if (h.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(h)) return h.cast<std::string>();
  return py::str(h).cast<std::string>();
}

// Reverse of nameOf for results going back to scripts: the empty optional becomes None. A name
// first given as the number 5 comes back as the string "5", since RName holds only text.
py::object nameToPy(const RName& n) { return n ? py::object(py::str(*n)) : py::object(py::none()); }

// Builds a new dict from an RName-keyed map, letting pybind11 convert the values. The dict is a
// snapshot: a script that adds or removes keys in it changes nothing in the shader.
template <class M>
py::dict mapToPy(const M& m) {
  py::dict d;
  for (const auto& [k, v] : m) d[nameToPy(k)] = v;
  return d;
}

// Keeps the order of the vector, which is the point of the properties that use it, and gives None
// for an unnamed entry.
py::list namesToPy(const std::vector<RName>& v) {
  py::list l;
  for (const auto& n : v) l.append(nameToPy(n));
  return l;
}

// Rows (a sequence of sequences) or a flat sequence of numbers.
VertexList vlistOf(py::handle h) {
  // The first element alone decides the layout: [[0, 1], [2, 3]] is read as two rows, [0, 1, 2, 3]
  // as four flat numbers. An empty sequence must skip the seq[0] test and takes the flat path. A
  // string counts as a sequence in Python, so it is ruled out by name. If a later row isn't a list
  // of numbers, the cast throws.
  py::sequence seq = py::reinterpret_borrow<py::sequence>(h);
  if (py::len(seq) > 0 && py::isinstance<py::sequence>(seq[0]) && !py::isinstance<py::str>(seq[0])) {
    std::vector<std::vector<float>> rows;
    for (auto r : seq) rows.push_back(r.cast<std::vector<float>>());
    return VertexList(rows);
  }
  return VertexList(seq.cast<std::vector<float>>());
}

// Bytes, a list of small whole numbers, or None.
TexBytes dataOf(py::handle h) {
  // None gives a null pointer, which callers must keep apart from a buffer of zero length. All
  // other paths copy the pixels, so the result doesn't change when the script edits its object
  // afterwards.
  if (h.is_none()) return nullptr;
  if (py::isinstance<py::bytes>(h)) return texBytes(h.cast<std::string>());
  if (py::isinstance<py::bytearray>(h)) {
    // The copy runs from pointer to pointer plus size, not up to a terminator, so zero bytes
    // inside the pixels are kept.
    const auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AsString(h.ptr()));
    return std::make_shared<std::vector<uint8_t>>(p, p + PyByteArray_Size(h.ptr()));
  }
  std::string s;
  for (auto v : py::reinterpret_borrow<py::sequence>(h)) {
    int i = v.cast<int>();
    // Checked before the narrowing to char, which would otherwise wrap silently: 256 would be
    // stored as 0. The script gets a ValueError instead, and nothing has been uploaded at that
    // point.
    if (i < 0 || i > 255) throw py::value_error("pixel data values must be 0 to 255");
    s.push_back(char(i));
  }
  return texBytes(std::move(s));
}

// A script's own mutable buffer (a bytearray or a list): what recreate
// uploads after a resize is its contents at that time. Immutable data
// (bytes, tuples) are plain copies: they cannot change.
class PyScriptBuffer : public ScriptBuffer {
 public:
  // The Python object sits behind a shared_ptr with its own deleter because the last C++ owner may
  // let go on a thread without the GIL, or after the interpreter has shut down. In the first case
  // the GIL is taken before the reference is dropped. In the second, release() gives up the
  // reference without touching its count, so that delete frees only the C++ wrapper and never
  // calls into a dead interpreter.
  explicit PyScriptBuffer(py::object o) : obj(new py::object(std::move(o)), [](py::object* p) {
    if (Py_IsInitialized()) {
      py::gil_scoped_acquire gil;
      delete p;
    } else {
      p->release();
      delete p;
    }
  }) {}
  // Reads the object afresh at each call, which is how edits made in place reach a rebuild. It
  // takes the GIL itself, so the caller needn't hold it. The script may have put anything in its
  // list since the upload, a 300 for example; the conversion error then ends here as a null
  // pointer instead of escaping into the rebuild. The GIL guard sits outside the try so that it is
  // still held while a Python exception is being disposed of.
  TexBytes bytes() const override {
    py::gil_scoped_acquire gil;
    try {
      return dataOf(*obj);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // Same scheme as bytes(), for vertex data: a list that no longer converts, say because a row was
  // replaced by a string, gives an empty optional rather than an exception.
  std::optional<VertexList> vertexList() const override {
    py::gil_scoped_acquire gil;
    try {
      return vlistOf(*obj);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Shared with sliceFromPy, which writes new rows through it into the script's own list.
  std::shared_ptr<py::object> obj;
};

// Decides whether the data can change under us. Only a bytearray or a list gets a live buffer; for
// anything else the null result tells the caller that the copy already made is enough.
std::shared_ptr<ScriptBuffer> scriptBufferOf(py::handle h) {
  if (py::isinstance<py::bytearray>(h) || py::isinstance<py::list>(h))
    return std::make_shared<PyScriptBuffer>(py::reinterpret_borrow<py::object>(h));
  return nullptr;
}

// Accepts a GL type number or the string "mat4", the one type that scripts give by name. Other
// strings raise a ValueError that quotes them, while numbers pass through unchecked.
int uniformType(py::handle h) {
  if (py::isinstance<py::str>(h)) {
    if (h.cast<std::string>() == "mat4") return UNIFORM_MAT4;
    throw py::value_error("unknown uniform type " + h.cast<std::string>());
  }
  return h.cast<int>();
}

UniformValue uniformValueOf(py::handle h) {
  // bool has to be tested before int, because Python's bool is a subclass of int and True would
  // otherwise be taken as the number 1. Anything that is neither bool, int nor float is read as a
  // sequence of numbers, so None or a string raises an error.
  if (py::isinstance<py::bool_>(h)) return UniformValue(h.cast<bool>());
  if (py::isinstance<py::int_>(h) || py::isinstance<py::float_>(h)) return UniformValue(h.cast<double>());
  std::vector<double> items;
  for (auto v : py::reinterpret_borrow<py::sequence>(h)) items.push_back(v.cast<double>());
  return UniformValue(items);
}

// Values are held as doubles, so the record's type decides what the script sees: GL_INT and
// GL_BOOL give Python ints (a true bool reads as 1, not True), the rest floats. A bare number
// comes back only if the record is marked scalar and holds one value; a one-element list stays a
// list.
py::object uniformValueToPy(const UniformRecord& r) {
  bool is_int = r.type == GL_INT || r.type == GL_BOOL;
  auto one = [&](double d) -> py::object { return is_int ? py::object(py::int_(int64_t(d))) : py::object(py::float_(d)); };
  if (r.scalar && r.value.size() == 1) return one(r.value[0]);
  py::list l;
  for (double d : r.value) l.append(one(d));
  return l;
}

// The type is written in the form uniformType reads, with "mat4" as a string and others as
// numbers, so a script can pass it back to createUniform. An unset count and an empty uniform_func
// both show as None.
py::dict uniformRecordToPy(const UniformRecord& r) {
  py::dict d;
  d["location"] = r.location;
  d["type"] = r.type == UNIFORM_MAT4 ? py::object(py::str("mat4")) : py::object(py::int_(r.type));
  d["length"] = r.length;
  d["value"] = uniformValueToPy(r);
  d["count"] = r.count ? py::object(py::int_(*r.count)) : py::object(py::none());
  d["uniform_func"] = r.uniform_func.empty() ? py::object(py::none()) : py::object(py::str(r.uniform_func));
  return d;
}

// Each dict item becomes a position and its channel values, in the dict's own order; nothing is
// sorted here. A lone int is wrapped, so {0.5: 255} gives one entry of 0.5 with the list {255},
// the same as {0.5: [255]}.
LutData lutOf(py::dict d) {
  LutData out;
  for (auto [k, v] : d) {
    std::vector<int> vals;
    if (py::isinstance<py::int_>(v))
      vals.push_back(v.cast<int>());
    else
      vals = v.cast<std::vector<int>>();
    out.emplace_back(k.cast<double>(), vals);
  }
  return out;
}

// Keeps the order of the images, and a None in the sequence becomes a null face rather than being
// skipped, so later faces don't shift place.
std::vector<TexBytes> facesOf(py::sequence images) {
  std::vector<TexBytes> faces;
  for (auto i : images) faces.push_back(dataOf(i));
  return faces;
}

// Reads a (shader, texture name) pair, or None for no reference. The shader is taken as a
// shared_ptr, so the reference shares ownership with the script's object. A None in second place
// is the unnamed texture, not a missing one.
std::optional<ShaderTextureRef> texRefOf(py::handle h) {
  if (h.is_none()) return std::nullopt;
  py::sequence pair = py::reinterpret_borrow<py::sequence>(h);
  return ShaderTextureRef{pair[0].cast<std::shared_ptr<AShader>>(), nameOf(pair[1])};
}

void keepScriptShared(SharedTexture& t, py::handle data) {
  // Assigned even when scriptBufferOf returns null, so an upload of plain bytes clears the link to
  // a bytearray given earlier. Without a saved texture there is nothing to attach to, and the call
  // does nothing.
  if (t.saved_texture) t.saved_texture->script = scriptBufferOf(data);
}

// A slice of a list that is a script's own: the new rows go into the
// script's list too, as the saved copy is that list.
void sliceFromPy(AShader& s, py::handle newlist, size_t start, const RName& name) {
  VertexList l = vlistOf(newlist);
  // The GL side goes first: if it throws, the script's list is left as it was. The lookup below
  // then ends the work early for a VBO with no script buffer attached.
  s.sliceVBO(l, start, name);
  auto it = s.script_vlists.find(name);
  if (it == s.script_vlists.end()) return;
  auto* buf = dynamic_cast<PyScriptBuffer*>(it->second.get());
  if (!buf) return;
  // This copy holds its own reference to the Python list, apart from the one in the map entry.
  py::object target = *buf->obj;
  const size_t n = l.length();
  // Rows for a row list, numbers for a flat one, as the buffer counts them.
  py::list items;
  // Gathered into a fresh list before the assignment, so newlist may be any iterable and may even
  // be the target list itself.
  for (auto item : newlist) items.append(item);
  // The whole slice must fit. With start 2 and two new rows, n is 2 and the script's list needs at
  // least 4 rows, of which 2 and 3 are replaced. The test matters because Python would accept a
  // slice past the end and quietly lengthen the list.
  if (py::len(target) >= start + n) {
    target[py::slice(py::ssize_t(start), py::ssize_t(start + n), 1)] = items;
  } else {
    s.script_vlists.erase(it);  // the script's list no longer matches the buffer
  }
}

void bindShader(py::module_& m) {
  // The shared_ptr holder is required: AShader::create hands one out, and texRefOf casts script
  // objects back to one. Most methods below are lambdas only so that names and data pass through
  // nameOf, vlistOf and dataOf first.
  py::class_<AShader, std::shared_ptr<AShader>>(m, "AShader")
      .def(py::init([](const std::string& name) { return AShader::create(name); }), py::arg("name") = "")
      .def_readwrite("name", &AShader::name)
      .def_property_readonly("shader",
                             [](AShader& s) -> py::object {
                               // Three states in one property: False once deleted, None before
                               // makeShader, otherwise the GL id. Deletion is tested first so that
                               // it wins whatever shader_made says.
                               if (s.shader_deleted) return py::bool_(false);
                               if (!s.shader_made) return py::none();
                               return py::int_(s.shader);
                             })
      .def_readonly("draw_mode", &AShader::draw_mode)
      .def_readwrite("save_for_recreate", &AShader::save_for_recreate)
      .def_readwrite("printing", &AShader::printing)
      .def_readwrite("wrap_textures", &AShader::wrap_textures)
      .def_readonly("use_vao", &AShader::use_vao)
      .def_readonly("single_vert_count", &AShader::single_vert_count)
      .def_readonly("single_vert_byte_length", &AShader::single_vert_byte_length)
      .def_readonly("attribs_order", &AShader::attribs_order)
      .def_readonly("vertex_src", &AShader::vertex_src)
      .def_readonly("fragment_src", &AShader::fragment_src)
      .def_property_readonly("vbos",
                             [](AShader& s) {
                               py::dict d;
                               // Gives the length of each VBO, not its contents.
                               for (const auto& [k, b] : s.vbos) d[nameToPy(k)] = b->length();
                               return d;
                             })
      .def_property_readonly("vbos_order", [](AShader& s) { return namesToPy(s.vbos_order); })
      .def_property_readonly("vbos_hidden", [](AShader& s) { return mapToPy(s.vbos_hidden); })
      .def_property_readonly("uniforms",
                             [](AShader& s) -> py::object {
                               // None means that no uniforms have been set up, which differs from
                               // an empty dict.
                               if (!s.uniforms) return py::none();
                               py::dict d;
                               for (const auto& [k, r] : *s.uniforms) d[py::str(k)] = uniformRecordToPy(r);
                               return d;
                             })
      .def_property_readonly("textures", [](AShader& s) { return mapToPy(s.textures); })
      .def_property_readonly("texture_order", [](AShader& s) { return namesToPy(s.texture_order); })
      .def_property_readonly("texture_lengths", [](AShader& s) { return mapToPy(s.texture_lengths); })
      .def_property_readonly("texture_sizes", [](AShader& s) { return mapToPy(s.texture_sizes); })
      .def_property_readonly("texture_D", [](AShader& s) { return mapToPy(s.texture_D); })
      .def_property_readonly("external_textures", [](AShader& s) { return namesToPy(s.external_textures); })
      .def("makeShader",
           [](AShader& s, const std::string& v, const std::string& f, py::object mode) {
             // The draw mode may be a name such as "triangles" or a GL number such as GL_LINES;
             // each goes to its own overload.
             if (py::isinstance<py::str>(mode))
               s.makeShader(v, f, mode.cast<std::string>());
             else
               s.makeShader(v, f, GLenum(mode.cast<int>()));
           },
           py::arg("vert"), py::arg("frag"), py::arg("draw_mode") = "triangles")
      .def("createAttribs",
           [](AShader& s, py::dict plist, std::vector<std::string> order) {
             // A std::map sorts by key and so loses the order of the script's dict. That is why
             // the attribute order comes in separately as key_order.
             std::map<std::string, std::pair<int, GLenum>> p;
             for (auto [k, v] : plist) {
               auto t = py::reinterpret_borrow<py::sequence>(v);
               p[k.cast<std::string>()] = {t[0].cast<int>(), GLenum(t[1].cast<int>())};
             }
             s.createAttribs(p, order);
           },
           py::arg("plist"), py::arg("key_order"))
      .def("createUniforms",
           [](AShader& s, py::dict d) {
             // A vector of pairs, not a map, so the uniforms are created in the order of the
             // script's dict.
             std::vector<std::pair<std::string, AShader::UniformDesc>> descs;
             for (auto [k, v] : d) {
               AShader::UniformDesc sp;
               // An entry is either a bare type or a sequence of length, type and optional count.
               // (3, GL_FLOAT) sets length 3 and leaves count unset, (1, "mat4", 4) also sets
               // count 4, and a bare "mat4" keeps the default length of UniformDesc. A None in
               // third place is the same as leaving it out.
               if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
                 auto t = py::reinterpret_borrow<py::sequence>(v);
                 sp.length = t[0].cast<int>();
                 sp.type = uniformType(t[1]);
                 if (py::len(t) > 2 && !t[2].is_none()) sp.count = t[2].cast<int>();
               } else {
                 sp.type = uniformType(v);
               }
               descs.emplace_back(k.cast<std::string>(), sp);
             }
             s.createUniforms(descs);
           },
           py::arg("uniform_dict"))
      .def("createUniform",
           [](AShader& s, const std::string& n, int length, py::object t, std::optional<int> count) {
             s.createUniform(n, length, uniformType(t), count);
           },
           py::arg("uniform_name"), py::arg("length"), py::arg("var_type"), py::arg("count") = py::none())
      .def("setUniform",
           [](AShader& s, const std::string& n, py::object value, py::object t, std::optional<size_t> ci) {
             // Left empty when the script names no type, so that setUniform can tell "not given"
             // from any real type number.
             std::optional<int> type;
             if (!t.is_none()) type = uniformType(t);
             s.setUniform(n, uniformValueOf(value), type, ci);
           },
           py::arg("uniform_name"), py::arg("value"), py::arg("var_type") = py::none(),
           py::arg("component_index") = py::none())
      .def("activateUniform", &AShader::activateUniform, py::arg("uni"))
      // A list given here stays the saved copy: edits made to it in place
      // are what a rebuild after a resize uploads.
      .def("setVBO",
           [](AShader& s, py::object l, py::object n, bool st) {
             // Upload first, attach second: if the list doesn't convert, the exception leaves
             // before the script's list is tied to the VBO. The later link is also what
             // sliceFromPy looks up.
             s.setVBO(vlistOf(l), nameOf(n), st);
             if (auto b = scriptBufferOf(l)) s.keepScriptVertexList(nameOf(n), b);
           },
           py::arg("vlist"), py::arg("vbo_name") = py::none(), py::arg("static") = false)
      .def("remakeVBO",
           [](AShader& s, py::object l, py::object n, bool st) {
             s.remakeVBO(vlistOf(l), nameOf(n), st);
             if (auto b = scriptBufferOf(l)) s.keepScriptVertexList(nameOf(n), b);
           },
           py::arg("vlist"), py::arg("vbo_name") = py::none(), py::arg("static") = false)
      .def("sliceVBO",
           [](AShader& s, py::object l, size_t start, py::object n) { sliceFromPy(s, l, start, nameOf(n)); },
           py::arg("newlist"), py::arg("start"), py::arg("vbo_name") = py::none())
      .def("resetVBO", [](AShader& s, py::object l, py::object n) { sliceFromPy(s, l, 0, nameOf(n)); },
           py::arg("newlist"), py::arg("vbo_name") = py::none())
      .def("removeVBO", [](AShader& s, py::object n) { s.removeVBO(nameOf(n)); }, py::arg("vbo_name"))
      .def("sortVBOs",
           [](AShader& s, bool reverse, py::object key) {
             if (key.is_none()) return s.sortVBOs(reverse);
             // The script's key function runs for both names at every comparison, not once per
             // name, so it should be cheap and give the same answer each time. It receives None
             // for the unnamed VBO.
             s.sortVBOs(reverse, [key](const RName& a, const RName& b) {
               return key(nameToPy(a)).attr("__lt__")(key(nameToPy(b))).cast<bool>();
             });
           },
           py::arg("reverse") = false, py::arg("sort_key") = py::none())
      .def("swapVBOs", [](AShader& s, py::object a, py::object b) { s.swapVBOs(nameOf(a), nameOf(b)); })
      .def("moveVBOafter", [](AShader& s, py::object a, py::object b) { s.moveVBOafter(nameOf(a), nameOf(b)); })
      .def("hideVBO", [](AShader& s, py::object n, bool hide) { s.hideVBO(nameOf(n), hide); },
           py::arg("vbo_name"), py::arg("hide") = true)
      .def("showVBO", [](AShader& s, py::object n) { s.showVBO(nameOf(n)); }, py::arg("vbo_name"))
      .def("draw", &AShader::draw)
      .def("drawVBO", [](AShader& s, py::object n) { s.drawVBO(nameOf(n)); }, py::arg("vbo_name") = py::none())
      .def("createVAO", [](AShader& s, py::object n) { s.createVAO(nameOf(n)); })
      .def("bindVAO", [](AShader& s, py::object n) { return s.bindVAO(nameOf(n)); })
      .def("unbindVAO", &AShader::unbindVAO)
      .def("delete", &AShader::deleteShader)
      .def("recreate", &AShader::recreate)
      .def("p", [](AShader& s, py::args items) {
        std::vector<std::string> v;
        // Any object is accepted and turned into text with Python's str(), as print does.
        for (auto i : items) v.push_back(py::str(i));
        s.p(v);
      })
      .def("e", [](AShader& s, py::args items) {
        std::vector<std::string> v;
        for (auto i : items) v.push_back(py::str(i));
        s.e(v);
      })
      // Textures.
      // A bytearray or list of pixels given here stays the saved copy (see setVBO).
      .def("makeTexture",
           [](AShader& s, py::object data, int w, int h, py::object n, int fmt, bool mip) {
             // dataOf copies the pixels for this upload; the script's own object is attached only
             // afterwards, and only if it is a bytearray or a list.
             s.makeTexture(dataOf(data), w, h, nameOf(n), GLenum(fmt), mip);
             if (auto b = scriptBufferOf(data)) s.keepScriptTexture(nameOf(n), b);
           },
           py::arg("image_data"), py::arg("w"), py::arg("h"), py::arg("texture_name") = py::none(),
           py::arg("tex_internal_format") = int(GL_RGBA), py::arg("generate_mipmaps") = false)
      .def("reserveTexture", [](AShader& s, py::object n) { s.reserveTexture(nameOf(n)); },
           py::arg("texture_name") = py::none())
      .def("bindAnyTexture", &AShader::bindAnyTexture, py::arg("gl_texture_int"), py::arg("gl_position_int") = 0,
           py::arg("use_mipmaps") = false)
      .def("useTextureFromAnotherShader",
           [](AShader& s, py::object mine, const AShader& other, py::object theirs) {
             // The first name belongs to this shader and the second to the other one, so the two
             // may differ.
             s.useTextureFromAnotherShader(nameOf(mine), other, nameOf(theirs));
           })
      .def("useSharedTexture",
           [](AShader& s, py::object mine, const SharedTexture& t) { s.useSharedTexture(nameOf(mine), t); })
      .def("setTexture", [](AShader& s, const std::string& u, py::object n) { s.setTexture(u, nameOf(n)); },
           py::arg("uniform_name"), py::arg("texture_name") = py::none())
      .def("setTextures",
           [](AShader& s, const std::string& u, py::sequence names) {
             std::vector<RName> v;
             for (auto n : names) v.push_back(nameOf(n));
             s.setTextures(u, v);
           })
      .def("updateTexture",
           [](AShader& s, py::object data, int w, int h, py::object n, bool mip) {
             s.updateTexture(dataOf(data), w, h, nameOf(n), mip);
             if (auto b = scriptBufferOf(data)) s.keepScriptTexture(nameOf(n), b);
           },
           py::arg("image_data"), py::arg("w"), py::arg("h"), py::arg("texture_name") = py::none(),
           py::arg("generate_mipmaps") = false)
      .def("updateTextureArea",
           [](AShader& s, py::object data, std::array<int, 4> area, py::object n) {
             TexBytes d = dataOf(data);
             // This call takes a string instead of TexBytes, hence the second copy. The null that
             // dataOf gives for None must be caught here, before it is dereferenced, and is passed
             // on as an empty string.
             s.updateTextureArea(d ? std::string(d->begin(), d->end()) : std::string(), area, nameOf(n));
           },
           py::arg("image_data"), py::arg("area"), py::arg("texture_name") = py::none())
      .def("retrieveTextureData", [](AShader& s, py::object n) { return py::bytes(s.retrieveTextureData(nameOf(n))); },
           py::arg("texture_name") = py::none())
      .def("resetTextures", &AShader::resetTextures)
      .def_static("formatLUTData",
                  [](py::dict d, int res, const std::string& f) { return py::bytes(AShader::formatLUTData(lutOf(d), res, f)); },
                  py::arg("data_dict"), py::arg("resolution") = 128, py::arg("data_format") = "int")
      .def("makeLUT",
           [](AShader& s, py::object d, py::object n, int res, const std::string& f) {
             // Bytes are taken as table data already laid out, such as formatLUTData returns, and
             // skip lutOf. Anything else must convert to a dict of positions and values.
             if (py::isinstance<py::bytes>(d))
               s.makeLUTBytes(d.cast<std::string>(), nameOf(n), res, f);
             else
               s.makeLUT(lutOf(d), nameOf(n), res, f);
           },
           py::arg("data_dict"), py::arg("texture_name"), py::arg("resolution") = 128, py::arg("data_format") = "int")
      .def("updateLUT",
           [](AShader& s, py::object d, py::object n, std::optional<int> res) {
             // Same split as makeLUT. A resolution of None is passed on as an empty optional, not
             // as a number.
             if (py::isinstance<py::bytes>(d))
               s.updateLUTBytes(d.cast<std::string>(), nameOf(n), res);
             else
               s.updateLUT(lutOf(d), nameOf(n), res);
           },
           py::arg("data_dict"), py::arg("texture_name"), py::arg("resolution") = py::none())
      .def("setUniformToLUT", [](AShader& s, const std::string& u, py::object n) { s.setUniformToLUT(u, nameOf(n)); })
      .def("makeCubeMap",
           [](AShader& s, py::sequence imgs, int w, int h, py::object n, int fmt) {
             // Each face is converted by dataOf and so copied; no script buffer is attached for
             // cube maps, unlike makeTexture.
             s.makeCubeMap(facesOf(imgs), w, h, nameOf(n), GLenum(fmt));
           },
           py::arg("images"), py::arg("w"), py::arg("h"), py::arg("texture_name") = py::none(),
           py::arg("tex_internal_format") = int(GL_RGBA))
      .def("updateCubeMap",
           [](AShader& s, py::sequence imgs, int w, int h, py::object n) {
             s.updateCubeMap(facesOf(imgs), w, h, nameOf(n));
           },
           py::arg("images"), py::arg("w"), py::arg("h"), py::arg("texture_name") = py::none())
      .def("bindTexture", [](AShader& s, py::object n) { s.bindTexture(nameOf(n)); });

  py::class_<SharedTexture, std::shared_ptr<SharedTexture>>(m, "SharedTexture")
      .def(py::init([](py::object data, int w, int h, int fmt, int dim, bool mip) {
             // The texture has to exist before the script's buffer can be attached, since
             // keepScriptShared hangs it on the saved copy inside the texture.
             auto t = SharedTexture::create(dataOf(data), w, h, GLenum(fmt), GLenum(dim), mip);
             keepScriptShared(*t, data);
             return t;
           }),
           py::arg("image_data"), py::arg("w"), py::arg("h"), py::arg("tex_internal_format") = int(GL_RGBA),
           py::arg("texture_dimension") = int(GL_TEXTURE_2D), py::arg("generate_mipmaps") = false)
      .def_readonly("texture", &SharedTexture::texture)
      .def_readonly("texture_dimension", &SharedTexture::texture_dimension)
      .def_readonly("mipmaps", &SharedTexture::mipmaps)
      .def_readonly("texture_length", &SharedTexture::texture_length)
      .def_readwrite("save_for_recreate", &SharedTexture::save_for_recreate)
      .def("makeTexture",
           [](SharedTexture& t, py::object data, int w, int h, int fmt, bool mip) {
             // The buffer is attached again after each upload, as the new data may be a different
             // Python object from the last.
             t.makeTexture(dataOf(data), w, h, GLenum(fmt), mip);
             keepScriptShared(t, data);
           },
           py::arg("image_data"), py::arg("w"), py::arg("h"), py::arg("tex_internal_format") = int(GL_RGBA),
           py::arg("generate_mipmaps") = false)
      .def("updateTexture",
           [](SharedTexture& t, py::object data, int w, int h, bool mip) {
             t.updateTexture(dataOf(data), w, h, mip);
             keepScriptShared(t, data);
           },
           py::arg("image_data"), py::arg("w"), py::arg("h"), py::arg("generate_mipmaps") = false)
      .def("recreate", &SharedTexture::recreate)
      .def("delete", &SharedTexture::deleteTexture);
}

void bindFramebuffers(py::module_& m) {
  py::class_<FramebufferState, std::shared_ptr<FramebufferState>>(m, "FramebufferState")
      .def(py::init<>())
      .def_property_readonly("frame_buffers",
                             [](FramebufferState& s) {
                               py::dict d;
                               // The dict is new at each read, but its values are the shared
                               // framebuffers themselves, so a change made through one of them is
                               // real while a change to the dict is not.
                               for (const auto& [k, fb] : s.frame_buffers) d[py::str(k)] = fb;
                               return d;
                             })
      .def("initFramebuffers", &FramebufferState::initFramebuffers)
      .def("resizeFramebuffers", &FramebufferState::resizeFramebuffers, py::arg("width"), py::arg("height"),
           py::arg("buffers_list") = py::none())
      .def("refreshFramebuffers", &FramebufferState::refreshFramebuffers)
      .def("deleteFramebuffers", &FramebufferState::deleteFramebuffers)
      .def("clearFramebuffers", &FramebufferState::clearFramebuffers);

  // keep_alive<1, 2> ties the parent state (argument 2) to the new Framebuffer (argument 1):
  // Python can't free the state while the framebuffer's wrapper still lives, even if the script
  // has dropped its own reference.
  py::class_<Framebuffer, std::shared_ptr<Framebuffer>>(m, "Framebuffer")
      .def(py::init([](FramebufferState& parent, const std::string& name, int w, int h, bool colour, bool depth,
                       py::object colour_tex, py::object depth_tex, bool highp, bool auto_resize) {
             return Framebuffer::create(parent, name, w, h,
                                        {colour, depth, texRefOf(colour_tex), texRefOf(depth_tex), highp, auto_resize});
           }),
           py::keep_alive<1, 2>(), py::arg("parent"), py::arg("name"), py::arg("width"), py::arg("height"),
           py::arg("colour") = false, py::arg("depth") = false, py::arg("colour_tex") = py::none(),
           py::arg("depth_tex") = py::none(), py::arg("highp") = false, py::arg("auto_resize") = true)
      .def_readonly("name", &Framebuffer::name)
      .def_readonly("width", &Framebuffer::width)
      .def_readonly("height", &Framebuffer::height)
      .def_readonly("frame_buffer", &Framebuffer::frame_buffer)
      .def_readonly("render_colour", &Framebuffer::render_colour)
      .def_readonly("render_depth", &Framebuffer::render_depth)
      .def_readwrite("highp", &Framebuffer::highp)
      .def_readwrite("auto_resize", &Framebuffer::auto_resize)
      .def("bind",
           [](Framebuffer& f, py::object clear, bool vp) {
             // Stays empty when the script passes None, which is distinct from the default of
             // opaque black.
             ClearColour c;
             if (!clear.is_none()) {
               auto v = clear.cast<std::vector<float>>();
               // Short colours are filled up with 1.0, so (0.2, 0.4, 0.6) becomes opaque and a
               // single 0.5 becomes 0.5, 1, 1, 1. Numbers after the fourth are ignored.
               if (v.size() < 4) v.resize(4, 1.0f);
               c = std::array<float, 4>{v[0], v[1], v[2], v[3]};
             }
             f.bind(c, vp);
           },
           py::arg("clear_colour") = py::make_tuple(0, 0, 0, 1), py::arg("gl_viewport") = true)
      .def("unbind", &Framebuffer::unbind)
      .def("resize", &Framebuffer::resize, py::arg("width"), py::arg("height"), py::arg("from_window") = true)
      .def("recreate", &Framebuffer::recreate)
      .def("delete", &Framebuffer::deleteBuffer)
      .def("saveBufferToImage", &Framebuffer::saveBufferToImage, py::arg("directory") = py::none(),
           py::arg("file_name") = py::none(), py::arg("output_depth") = false)
      .def("retrievePixels",
           [](Framebuffer& f, std::optional<std::array<int, 4>> area) { return py::bytes(f.retrievePixels(area)); },
           py::arg("area") = py::none())
      .def("getPixelInt", &Framebuffer::getPixelInt)
      .def("getPixelColours",
           [](Framebuffer& f, int x, int y) {
             auto c = f.getPixelColours(x, y);
             return py::make_tuple(c[0], c[1], c[2]);
           })
      .def("getListOfColoursInArea",
           [](Framebuffer& f, py::object area) {
             // The cast makes a C++ copy of the area, so a change the call makes to a[1] would be
             // lost to the script. It is written back when the script gave a list; a tuple can't
             // be changed and is left alone. An exception from the call skips the write.
             auto a = area.cast<std::array<int, 4>>();
             auto cs = f.getListOfColoursInArea(a);
             if (py::isinstance<py::list>(area)) area[py::int_(1)] = a[1];
             py::list out;
             for (auto c : cs) out.append(py::make_tuple(c[0], c[1], c[2]));
             return out;
           })
      .def("getListOfIntsInArea", [](Framebuffer& f, py::object area) {
        // The same write-back of a[1] as in getListOfColoursInArea; here the result is left to
        // pybind11 to convert.
        auto a = area.cast<std::array<int, 4>>();
        auto out = f.getListOfIntsInArea(a);
        if (py::isinstance<py::list>(area)) area[py::int_(1)] = a[1];
        return out;
      });
}

void bindRender(py::module_& m) {
  bindShader(m);
  bindFramebuffers(m);
  // The constants are published as plain ints because the bindings above take GL enums as int and
  // cast them to GLenum themselves. A script can thus pass m.GL_RGBA straight to makeTexture. Add
  // a row here to give scripts another one.
  const std::pair<const char*, int> constants[] = {
      {"GL_TRIANGLES", GL_TRIANGLES}, {"GL_LINES", GL_LINES}, {"GL_POINTS", GL_POINTS},
      {"GL_FLOAT", GL_FLOAT}, {"GL_INT", GL_INT}, {"GL_BOOL", GL_BOOL},
      {"GL_RGBA", GL_RGBA}, {"GL_DEPTH_COMPONENT24", GL_DEPTH_COMPONENT24},
      {"GL_DEPTH_COMPONENT32", GL_DEPTH_COMPONENT32}, {"GL_TEXTURE_1D", GL_TEXTURE_1D},
      {"GL_TEXTURE_2D", GL_TEXTURE_2D}, {"GL_TEXTURE_CUBE_MAP", GL_TEXTURE_CUBE_MAP},
  };
  for (auto [n, v] : constants) m.attr(n) = v;
}

// A namespace-scope object, so its constructor runs during static initialisation and hands over
// the address of bindRender. Nothing in this file calls bindRender directly, so removing this line
// would leave the bindings unregistered.
Registrar renderRegistrar("render", 50, &bindRender);

}  // namespace
}  // namespace vantle::bindings
