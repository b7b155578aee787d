// Images for scripts. Pixel strings cross as `bytes` (a copy): scripts edit
// pixels through the image's operations, and textures made in C++ share the
// image's own buffers. Data handed in may be bytes, bytearray, memoryview or
// text (taken as ISO-8859-1, characters beyond it dropped).
#include <SDL2/SDL.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <cmath>

#include "engineassets/bindings/registry.h"
#include "engineassets/pixels/images_core.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/data/velapp.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// The size is passed along with the pointer, so zero bytes in the middle of pixel data do not end
// the string early.
py::bytes toBytes(const ByteString& s) { return py::bytes(reinterpret_cast<const char*>(s.data()), s.size()); }

// Turns script data into an owned byte buffer by trying text, then the buffer protocol, then a
// list or tuple of ints. The result holds copies, so later changes to a bytearray do not reach an
// image built from it. Other types raise TypeError with the type's name.
ByteString bytesFromPy(py::handle obj) {
  if (PyUnicode_Check(obj.ptr())) {
    ByteString out;
    for (auto ch : py::reinterpret_borrow<py::str>(obj)) {
      // Iterating a str yields one-character strings, so index 0 is the whole item. Dropped
      // characters leave no gap: code points 65, 233 and 8364 give the two bytes 65 and 233, and
      // the result is then shorter than the text.
      Py_UCS4 c = PyUnicode_READ_CHAR(ch.ptr(), 0);
      if (c < 256) out.push_back(uint8_t(c));
    }
    return out;
  }
  if (PyObject_CheckBuffer(obj.ptr())) {
    // The view is held by info until the function returns, after the copy has been made. Its size
    // counts items, not bytes, hence the product: 6 items of 4 bytes copy 24 bytes.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request();
    const uint8_t* p = static_cast<const uint8_t*>(info.ptr);
    return ByteString(p, p + info.size * info.itemsize);
  }
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
    ByteString out;
    for (auto item : obj) {
      int v = item.cast<int>();
      // Checked before narrowing to uint8_t, which would otherwise wrap 256 to 0 and -1 to 255
      // without notice.
      if (v < 0 || v > 255) throw py::value_error("Byte values must be 0 to 255");
      out.push_back(uint8_t(v));
    }
    return out;
  }
  throw py::type_error(std::string("Pixel data must be bytes, bytearray or text, not ") + Py_TYPE(obj.ptr())->tp_name);
}

// Numbers are "made whole" the way int() does it: towards zero.
int64_t wholeNumber(py::handle v) {
  // Ints skip the double below, which cannot hold each integer beyond 2^53 exactly.
  if (PyLong_Check(v.ptr())) return v.cast<int64_t>();
  double d = py::cast<double>(v);
  // The limit lies just under 2^63 (about 9.22e18), because converting a double outside the
  // int64_t range is undefined in C++. NaN and infinities fail isfinite. Values that pass are cut,
  // so 2.7 gives 2 and -2.7 gives -2.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e18) throw py::value_error("Expected a finite number");
  return int64_t(d);
}

// Walks nested sequences depth first and appends the numbers in reading order, so ((1, 2), (3, 4))
// becomes [1, 2, 3, 4]. The numbers stay the caller's own Python objects; rounding is left to
// whoever reads the list. A bool passes as an int, being a subclass of it.
void flattenPy(py::handle v, py::list& out) {
  if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) {
    out.append(v);
    return;
  }
  // Text has to be refused before the loop: a one-character string yields itself when iterated, so
  // the recursion would not end. Bytes would yield ints and pass for coordinates.
  if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || !py::isinstance<py::iterable>(v))
    throw py::type_error(std::string("Coordinates must be numbers or sequences of numbers, not ") +
                         Py_TYPE(v.ptr())->tp_name);
  for (auto item : v) flattenPy(item, out);
}

// Serves the area and position readers below and is also bound as a static method of ImageHandler,
// so its result is a fresh list that scripts may keep or change.
py::list flattenCoords(py::handle coords) {
  py::list out;
  flattenPy(coords, out);
  return out;
}

// Because nesting is flattened first, (x, y, w, h) and ((x, y), (w, h)) mean the same area. Only
// the count is checked here; negative or oversized values go on to the image code unchanged.
ImageRect rectFromPy(py::handle coords) {
  py::list flat = flattenCoords(coords);
  if (flat.size() != 4) throw py::value_error("An area needs four numbers: x, y, w, h");
  return {wholeNumber(flat[0]), wholeNumber(flat[1]), wholeNumber(flat[2]), wholeNumber(flat[3])};
}

// None becomes an empty optional, which tells the image code that no area was named, as distinct
// from an area of zero size.
std::optional<ImageRect> optRect(py::handle coords) {
  if (coords.is_none()) return std::nullopt;
  return rectFromPy(coords);
}

// Takes the same nested forms as rectFromPy but wants exactly two numbers after flattening.
PixelPos posFromPy(py::handle pos) {
  py::list flat = flattenCoords(pos);
  if (flat.size() != 2) throw py::value_error("A position needs two numbers: x, y");
  return {wholeNumber(flat[0]), wholeNumber(flat[1])};
}

// Accepts an iterable of numbers and leaves their count to the image code.
std::vector<int> colourFromPy(py::handle colour) {
  std::vector<int> out;
  for (auto c : colour) {
    int64_t v = wholeNumber(c);
    // Clamping comes before the narrowing to int because a plain cast could wrap a huge value into
    // the valid range: 4294967301 would turn into 5, while here it becomes 256. Likewise -40
    // becomes -1, and 0 to 255 pass unchanged.
    out.push_back(int(std::clamp<int64_t>(v, -1, 256)));  // out of range stays out of range
  }
  return out;
}

// None stays distinct from a direction value, so the pixel getters can tell that the script named
// no direction.
std::optional<int> optDir(py::handle d) {
  if (d.is_none()) return std::nullopt;
  return int(wholeNumber(d));
}

// The surfaces are opaque to scripts; they can read the size.
struct SurfaceRef {
  // Not null in practice: surfaceOf is the one maker in these bindings and turns a null surface
  // into None. The size getters rely on that and dereference without a test.
  SurfacePtr surface;
};

// Wraps a copy of the pointer rather than of the pixels.
py::object surfaceOf(const SurfacePtr& s) {
  if (!s) return py::none();
  return py::cast(SurfaceRef{s});
}

// The surfaces are members of Image, so a plain ImageHandler or RGBAStringImage gives None. The
// cast is done on a pointer because a failed cast then yields null instead of throwing. The
// getImage binding asks for the flipped surface when the requested direction differs from the
// image's y_direction.
py::object imageSurface(const ImageHandler& img, bool flipped) {
  auto* backend = dynamic_cast<const Image*>(&img);
  if (!backend) return py::none();
  return surfaceOf(flipped ? backend->flip_image : backend->image);
}

// A Python mix function takes the two pixels and positions as tuples, then
// the extra arguments, and returns four numbers.
MixFunc mixFromPy(py::object fn, py::tuple extra) {
  // Capturing by value makes the returned function own references to the callable and its extra
  // arguments, so they last as long as it does. The unnamed List parameter is ignored, since the
  // extra arguments travel in the capture as Python objects.
  return [fn, extra](const Rgba& d, const Rgba& s, PixelPos dp, PixelPos sp, const List&) {
    py::list args;
    args.append(py::make_tuple(d[0], d[1], d[2], d[3]));
    args.append(py::make_tuple(s[0], s[1], s[2], s[3]));
    args.append(py::make_tuple(dp.first, dp.second));
    args.append(py::make_tuple(sp.first, sp.second));
    for (auto e : extra) args.append(e);
    // The list is unpacked into positional arguments: with extra (5,) the script function receives
    // four tuples and then 5. An exception raised by the script passes out through the blit that
    // called it.
    py::object result = fn(*py::tuple(args));
    std::array<double, 4> out{};
    size_t i = 0;
    for (auto v : result) {
      // Tested before the write, so a fifth value cannot land past the end of the array. Counting
      // while iterating also lets a generator be returned, as no length is needed; the check after
      // the loop catches results that are too short.
      if (i == 4) throw py::value_error("mix_func must return four numbers (r, g, b, a)");
      out[i++] = py::cast<double>(v);
    }
    if (i != 4) throw py::value_error("mix_func must return four numbers (r, g, b, a)");
    return out;
  };
}

// pybind11 needs a base class registered before its derived ones, so the order ImageHandler,
// RGBAStringImage, Image, EditableImage has to stay.
void bindImages(py::module_& m) {
  m.attr("CHANNEL_R") = CHANNEL_R;
  m.attr("CHANNEL_G") = CHANNEL_G;
  m.attr("CHANNEL_B") = CHANNEL_B;
  m.attr("CHANNEL_A") = CHANNEL_A;

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that matches neither handler leaves the translator again, and pybind11 then
      // offers it to the other registered translators.
      if (p) std::rethrow_exception(p);
    } catch (const ImageLoadError& e) {
      // FileNotFoundError is a subclass of OSError, so a script that catches OSError handles both
      // a missing file and one that fails to load.
      PyErr_SetString(e.missing ? PyExc_FileNotFoundError : PyExc_OSError, e.what());
    } catch (const ImageError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  // No constructor is bound, so scripts get these objects only from the image properties and
  // getImage.
  py::class_<SurfaceRef>(m, "ImageSurface")
      .def_property_readonly("w", [](const SurfaceRef& s) { return s.surface->w; })
      .def_property_readonly("h", [](const SurfaceRef& s) { return s.surface->h; })
      .def("get_width", [](const SurfaceRef& s) { return s.surface->w; })
      .def("get_height", [](const SurfaceRef& s) { return s.surface->h; });

  // The classes derived from this one use a shared_ptr holder too, as pybind11 wants base and
  // derived holders to match. Reading string or flip_string copies the whole buffer each time, so
  // a script loop should keep the result in a variable.
  py::class_<ImageHandler, std::shared_ptr<ImageHandler>>(m, "ImageHandler")
      .def(py::init<>())
      .def_property_readonly("string", [](const ImageHandler& i) { return toBytes(*i.string); })
      .def_property_readonly("flip_string", [](const ImageHandler& i) { return toBytes(*i.flip_string); })
      .def_property_readonly("image", [](const ImageHandler& i) { return imageSurface(i, false); })
      .def_property_readonly("flip_image", [](const ImageHandler& i) { return imageSurface(i, true); })
      .def_readonly("y_direction", &ImageHandler::y_direction)
      .def_readonly("width", &ImageHandler::width)
      .def_readonly("height", &ImageHandler::height)
      .def_readonly("uses_alpha", &ImageHandler::uses_alpha)
      .def_readonly("alpha_amt", &ImageHandler::alpha_amt)
      .def("flip", &ImageHandler::flip)
      .def("create",
           [](py::object self, double w, double h) {
             // Taking self as a Python object and returning it hands back the very object that was
             // called. Scripts can chain calls and keep a subclass instance as it is.
             self.cast<ImageHandler&>().create(w, h);
             return self;
           },
           py::arg("w"), py::arg("h"))
      .def("getString", [](const ImageHandler& i, int d) { return toBytes(i.getString(d)); },
           py::arg("y_direction") = Y_UP)
      .def("getImage",
           [](const ImageHandler& i, int d) { return imageSurface(i, d != i.y_direction); },
           py::arg("y_direction") = Y_UP)
      .def("clear", [](ImageHandler& i, py::object area) { i.clear(optRect(area)); },
           py::arg("area") = py::none())
      .def("hash", &ImageHandler::hash)
      .def("isSameAsImage", &ImageHandler::isSameAsImage, py::arg("other_image"), py::arg("visual") = false)
      .def("setUsesAlpha", &ImageHandler::setUsesAlpha)
      .def("getChannelUse", &ImageHandler::getChannelUse, py::arg("colour_channel"))
      .def_static("flattenCoords", &flattenCoords, py::arg("coords"));

  // Accepts whatever arguments come, so a call of any shape raises this RuntimeError rather than a
  // TypeError about the signature. Image binds both names again and so hides these.
  auto cantSave = [](py::args, py::kwargs) { throw std::runtime_error("RGBAStringImage can't save!"); };

  py::class_<RGBAStringImage, ImageHandler, std::shared_ptr<RGBAStringImage>>(m, "RGBAStringImage")
      .def(py::init<>())
      .def_readwrite("imagepath", &RGBAStringImage::imagepath)
      .def("createBlank",
           [](py::object self, double w, double h) {
             self.cast<RGBAStringImage&>().create(w, h);
             return self;
           },
           py::arg("w"), py::arg("h"))
      .def("createFromString",
           [](py::object self, double w, double h, py::object data, int d) {
             // The sizes arrive as C++ doubles and are wrapped as Python floats again so that they
             // go through wholeNumber: 3.9 becomes 3, and NaN or infinity raises ValueError.
             self.cast<RGBAStringImage&>().createFromString(wholeNumber(py::float_(w)), wholeNumber(py::float_(h)),
                                                            bytesFromPy(data), d);
             return self;
           },
           py::arg("w"), py::arg("h"), py::arg("string"), py::arg("y_direction") = Y_DOWN)
      .def("blit",
           [](RGBAStringImage& self, const ImageHandler& other, py::object position, py::object sourcearea,
              bool overwrite_alpha, bool ignore_alpha, bool alpha_only, py::object mix_func,
              py::object mix_func_args) {
             RGBAStringImage::BlitOpts o;
             o.sourcearea = optRect(sourcearea);
             o.overwrite_alpha = overwrite_alpha;
             o.ignore_alpha = ignore_alpha;
             o.alpha_only = alpha_only;
             if (!mix_func.is_none()) {
               // Tested before the blit starts, so something that cannot be called is refused with
               // no pixel changed.
               if (!PyCallable_Check(mix_func.ptr())) throw py::type_error("mix_func must be callable");
               // None counts as no extra arguments, and a list or other iterable is converted to a
               // tuple, so [5, 6] adds two arguments.
               py::tuple extra = mix_func_args.is_none() ? py::tuple() : py::tuple(mix_func_args);
               o.mix_func = mixFromPy(mix_func, extra);
             }
             self.blit(other, posFromPy(position), o);
           },
           py::arg("otherimage"), py::arg("position") = py::make_tuple(0, 0), py::arg("sourcearea") = py::none(),
           py::arg("overwrite_alpha") = false, py::arg("ignore_alpha") = false, py::arg("alpha_only") = false,
           py::arg("mix_func") = py::none(), py::arg("mix_func_args") = py::tuple())
      .def("fill",
           [](RGBAStringImage& self, py::object colour, py::object area) {
             // Colour and area are both converted before fill runs, so a malformed argument raises
             // while the image is still unchanged.
             self.fill(colourFromPy(colour), optRect(area));
           },
           py::arg("colour"), py::arg("area") = py::none())
      .def("setStringPixels",
           [](RGBAStringImage& self, py::object pos, py::object pixels, int d) {
             self.setStringPixels(posFromPy(pos), bytesFromPy(pixels), d);
           },
           py::arg("pos"), py::arg("pixels"), py::arg("y_direction") = Y_DOWN)
      .def("getChannelPixel",
           [](const RGBAStringImage& self, int ch, py::object x, py::object y, py::object d) {
             // Coordinates are taken as plain objects and passed through wholeNumber, which lets
             // scripts give floats: x = 1.9 reads column 1. The colour getters below follow the
             // same pattern.
             return self.getChannelPixel(ch, wholeNumber(x), wholeNumber(y), optDir(d));
           },
           py::arg("colour_channel"), py::arg("x"), py::arg("y"), py::arg("y_direction") = py::none())
      .def("getRed", [](const RGBAStringImage& s, py::object x, py::object y, py::object d) {
             return s.getRed(wholeNumber(x), wholeNumber(y), optDir(d));
           }, py::arg("x"), py::arg("y"), py::arg("y_direction") = py::none())
      .def("getGreen", [](const RGBAStringImage& s, py::object x, py::object y, py::object d) {
             return s.getGreen(wholeNumber(x), wholeNumber(y), optDir(d));
           }, py::arg("x"), py::arg("y"), py::arg("y_direction") = py::none())
      .def("getBlue", [](const RGBAStringImage& s, py::object x, py::object y, py::object d) {
             return s.getBlue(wholeNumber(x), wholeNumber(y), optDir(d));
           }, py::arg("x"), py::arg("y"), py::arg("y_direction") = py::none())
      .def("getAlpha", [](const RGBAStringImage& s, py::object x, py::object y, py::object d) {
             return s.getAlpha(wholeNumber(x), wholeNumber(y), optDir(d));
           }, py::arg("x"), py::arg("y"), py::arg("y_direction") = py::none())
      .def("subsurfacestring",
           [](const RGBAStringImage& self, py::object coords, int d) {
             // The area is required here: None is not iterable, so flattenPy raises TypeError for
             // it.
             return toBytes(self.subsurfacestring(rectFromPy(coords), d));
           },
           py::arg("coords"), py::arg("y_direction") = Y_DOWN)
      .def("subImage", [](const RGBAStringImage& self, py::object coords) { return self.subImage(rectFromPy(coords)); },
           py::arg("coords"))
      .def("setAlphaFromChannel", &RGBAStringImage::setAlphaFromChannel, py::arg("other_img"),
           py::arg("channel") = "r", py::arg("not_zero") = false)
      .def("RGBimg", &RGBAStringImage::RGBimg)
      .def("monochromeimg", &RGBAStringImage::monochromeimg, py::arg("preserve_alpha") = false)
      .def("Aimg", &RGBAStringImage::Aimg)
      .def("__str__", &RGBAStringImage::toString)
      .def("__repr__", &RGBAStringImage::toString)
      .def("__eq__",
           [](const RGBAStringImage& a, py::object b) {
             // Comparing with another type gives False instead of an error. Instances of
             // subclasses count as images here.
             if (!py::isinstance<RGBAStringImage>(b)) return false;
             return a == b.cast<const RGBAStringImage&>();
           })
      .def("__ne__",
           [](const RGBAStringImage& a, py::object b) {
             if (!py::isinstance<RGBAStringImage>(b)) return true;
             // Built on the same operator as __eq__, so the two cannot disagree.
             return !(a == b.cast<const RGBAStringImage&>());
           })
      .def("save", cantSave)
      .def("saveImage", cantSave);

  auto save = [](Image& self, const std::string& path, int d) { self.save(path, d); };
  // Kept in a named variable because the class object itself is handed to the application property
  // at the end of this function.
  py::class_<Image, RGBAStringImage, std::shared_ptr<Image>> image(m, "Image");
  image.def(py::init<>())
      .def(py::init([](const std::string& path) {
             // The constructors are told apart by their arguments: a string loads a file, two
             // numbers make a blank image. If load throws, the half-made image is released and the
             // script gets no object.
             auto img = std::make_shared<Image>();
             img->load(path);
             return img;
           }),
           py::arg("path"))
      .def(py::init([](double w, double h) {
             auto img = std::make_shared<Image>();
             img->create(w, h);
             return img;
           }),
           py::arg("w"), py::arg("h"))
      .def("load",
           [](py::object self, const std::string& path) {
             self.cast<Image&>().load(path);
             return self;
           },
           py::arg("path"))
      .def_static("loadStringFromPath",
                  [](const std::string& path) {
                    // Decodes without making an image object; the script gets (width, height,
                    // bytes) with its own copy of the pixels.
                    Image::Decoded d = Image::loadStringFromPath(path);
                    return py::make_tuple(d.width, d.height, toBytes(d.bytes));
                  },
                  py::arg("path"))
      .def("createBlank",
           [](py::object self, double w, double h, bool setup) {
             self.cast<Image&>().create(w, h);
             return self;
           },
           py::arg("w"), py::arg("h"), py::arg("setup") = true)
      .def("createFromString",
           [](py::object self, double w, double h, py::object data, int d) {
             // The default direction is Y_UP here but Y_DOWN in the RGBAStringImage binding, so
             // the same call without y_direction reads its rows differently in the two classes.
             self.cast<Image&>().createFromString(wholeNumber(py::float_(w)), wholeNumber(py::float_(h)),
                                                  bytesFromPy(data), d);
             return self;
           },
           py::arg("w"), py::arg("h"), py::arg("string"), py::arg("y_direction") = Y_UP)
      .def("copy", &Image::copy)
      .def("fill",
           [](Image& self, py::object colour, py::object area, int d) {
             // Hides the base class's fill in Python, adding a direction that defaults to Y_UP.
             self.fill(colourFromPy(colour), optRect(area), d);
           },
           py::arg("colour"), py::arg("area") = py::none(), py::arg("y_direction") = Y_UP)
      .def("save", save, py::arg("path"), py::arg("y_direction") = Y_UP)
      .def("saveImage", save, py::arg("path"), py::arg("y_direction") = Y_UP);

  // The constructors are bound again so that they create an EditableImage; the remaining methods
  // are inherited from the Image bindings.
  py::class_<EditableImage, Image, std::shared_ptr<EditableImage>>(m, "EditableImage")
      .def(py::init<>())
      .def(py::init([](const std::string& path) {
             auto img = std::make_shared<EditableImage>();
             img->load(path);
             return img;
           }),
           py::arg("path"))
      .def(py::init([](double w, double h) {
             auto img = std::make_shared<EditableImage>();
             img->create(w, h);
             return img;
           }),
           py::arg("w"), py::arg("h"));

  // The application object's `Image` is the backend image class, whose call
  // loads a path (one argument) or makes a blank image (two).
  py::object image_class = image;
  // This is Python's built-in property type, used to add a computed attribute to a class that is
  // already bound.
  py::object property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
  // VelApp must have been bound before this runs, since type::of throws for an unregistered type.
  // The getter captures the class object and so keeps a reference to it. With no setter given,
  // assigning to Image on an application object raises AttributeError.
  py::type::of<VelApp>().attr("Image") = property(py::cpp_function([image_class](const VelApp& app) -> py::object {
    // The C++ member only decides whether the class is offered; when it tests false, scripts see
    // None.
    return app.Image ? image_class : py::object(py::none());
  }));
}

// Constructed during static initialisation. Nothing else here refers to bindImages, so without
// this object the image classes would stay unbound.
Registrar imagesRegistrar("images", 50, &bindImages);

}  // namespace
}  // namespace vantle::bindings
