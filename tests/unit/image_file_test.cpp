// The SDL-backed image against files made and read by another program
// (ImageMagick's convert): row order, colours, saving, bad files, SDL blits,
// and the script surface of all image classes.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <filesystem>

#include "engineassets/sdl/backend_image.h"
#include "engineassets/data/velapp.h"
#include "support/capture.h"

namespace image_file_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace vantle;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

// Checks that Image keeps one picture correctly in two row orders while files are loaded and
// saved, pixels are drawn through SDL, and scripts use it. The ImageFiles tests make their
// pictures with convert in a temporary folder, load them and compare bytes. Saved PNGs are decoded
// by convert again, so a mistake shared by load and save would still show. The ImageBackend tests
// build pixels in memory and need no outside program. After drawing, flip_string must be string
// with its rows reversed, or the two orders would show different pictures.
const ByteString RED = {255, 0, 0, 255}, BLUE = {0, 0, 255, 255};

ByteString cat(std::initializer_list<ByteString> parts) {
  ByteString out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts x and y from the top left whatever the image's own row order, because it reads the Y_DOWN
// string. The position must lie inside the picture; nothing here checks it.
Rgba at(const ImageHandler& img, int64_t x, int64_t y) {
  const ByteString& s = img.getString(Y_DOWN);
  // Rows are packed without padding, four bytes a pixel: in an image 2 wide, (1, 1) starts at (1 *
  // 2 + 1) * 4 = 12.
  size_t i = size_t(y * img.width + x) * 4;
  return {s[i], s[i + 1], s[i + 2], s[i + 3]};
}

// Call this after drawing: it catches a change that reached string but not flip_string.
void expectInLine(const ImageHandler& img) {
  // Sized in full beforehand, since reverseRows writes through a bare pointer and cannot grow it.
  ByteString reversed(img.string->size());
  reverseRows(img.string->data(), reversed.data(), img.width, img.height);
  EXPECT_EQ(*img.flip_string, reversed);
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running, so a machine without convert
    // reports skips, not failures.
    if (runCommand("convert -version").status != 0)
      GTEST_SKIP() << "ImageMagick's convert is not installed; image file tests need it to make fixtures";
  }
  // Runs convert in the temporary folder.
  void convert(const std::string& args) {
    // The arguments go through a shell, so colours and draw commands with spaces or brackets need
    // their own quotes. The cd lets them use bare file names.
    auto r = runCommand("cd '" + tmp.path() + "' && convert " + args);
    // ASSERT leaves only this helper, not the test that called it, so the test carries on after a
    // failed convert.
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // The file's pixels as convert decodes them, top row first.
  ByteString decoded(const std::string& file, const std::string& fmt = "rgba") {
    // Raw output has no header, and -depth 8 makes each channel one byte, so it can be compared
    // directly with getString. Each call overwrites decoded.raw.
    auto r = runCommand("cd '" + tmp.path() + "' && convert '" + file + "' -depth 8 " + fmt + ":decoded.raw");
    // EXPECT and not ASSERT, because ASSERT returns nothing and so cannot be used in a function
    // with a result.
    EXPECT_EQ(r.status, 0) << r.output;
    std::string raw = readFile(tmp / "decoded.raw");
    return ByteString(raw.begin(), raw.end());
  }
  // 2x2: top row red, bottom row blue.
  std::string redOverBlue() {
    convert("-size 2x2 xc:red -fill blue -draw 'point 0,1 point 1,1' rb.png");
    return tmp / "rb.png";
  }
  // gtest builds a new fixture object for each test, so tests do not share a folder.
  TempDir tmp;
};

TEST_F(ImageFiles, LoadGivesBothRowOrdersAndFlipSwapsThem) {
  Image img;
  img.load(redOverBlue());
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 2);
  // The backend image's own order is bottom row first: string starts with the blue row and
  // flip_string with the red one.
  EXPECT_EQ(img.y_direction, Y_UP);
  EXPECT_EQ(img.imagepath, tmp / "rb.png");
  EXPECT_FALSE(img.uses_alpha);
  EXPECT_EQ(img.getString(Y_DOWN), cat({RED, RED, BLUE, BLUE}));
  EXPECT_EQ(img.getString(Y_UP), cat({BLUE, BLUE, RED, RED}));
  img.flip();
  EXPECT_EQ(img.getString(Y_DOWN), cat({BLUE, BLUE, RED, RED}));
  EXPECT_EQ(img.getString(Y_UP), cat({RED, RED, BLUE, BLUE}));
  // Each surface shows its own string.
  EXPECT_EQ(img.getImage(Y_DOWN)->pixels, img.getString(Y_DOWN).data());
}

TEST_F(ImageFiles, LoadKeepsPartialAlpha) {
  convert("-size 1x1 xc:'rgba(0,255,0,0.5)' a.png");
  Image img;
  img.load(tmp / "a.png");
  Rgba p = at(img, 0, 0);
  // Green stays at 255 although the pixel is half transparent, so colours are not multiplied by
  // alpha on loading.
  EXPECT_EQ(p[1], 255);
  EXPECT_NEAR(p[3], 128, 1);
  EXPECT_TRUE(img.uses_alpha);
}

TEST_F(ImageFiles, LoadStringFromPathFeedsAStringImage) {
  Image::Decoded d = Image::loadStringFromPath(redOverBlue());
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.bytes, cat({RED, RED, BLUE, BLUE}));
  RGBAStringImage s;
  s.createFromString(d.width, d.height, d.bytes);
  Image loaded;
  loaded.load(tmp / "rb.png");
  // isSameAsImage compares the pictures across two image classes. The operator == is stricter: the
  // script test below expects it to be false for such a pair.
  EXPECT_TRUE(s.isSameAsImage(loaded));
  EXPECT_EQ(s.getString(Y_DOWN), loaded.getString(Y_DOWN));
}

TEST_F(ImageFiles, SaveInEitherOrderCreatesFoldersAndReadsBack) {
  Image img;
  img.load(redOverBlue());
  img.setStringPixels({1, 0}, {0, 255, 0, 100}, Y_DOWN);  // an odd pixel so rows and alpha are visible

  const std::string down = tmp / "new/deeper/down.png";
  img.save(down, Y_DOWN);
  ASSERT_TRUE(fs::exists(down));
  EXPECT_EQ(decoded(down), img.getString(Y_DOWN)) << "the file's top row is getString(Y_DOWN)'s first";
  Image again;
  again.load(down);
  EXPECT_EQ(again.getString(Y_DOWN), img.getString(Y_DOWN));

  const std::string up = tmp / "new/deeper/up.png";  // the folder exists now: no error
  img.save(up, Y_UP);
  // Saving in Y_UP order puts the bottom row at the top of the file, so the file shows the picture
  // upside down.
  EXPECT_EQ(decoded(up), img.getString(Y_UP));

  // The upper-case extension must still select the BMP format. Alpha has to survive too, since the
  // odd pixel has alpha 100.
  img.save(tmp / "other/pic.BMP", Y_DOWN);
  Image bmp;
  bmp.load(tmp / "other/pic.BMP");
  EXPECT_EQ(bmp.getString(Y_DOWN), img.getString(Y_DOWN));

  EXPECT_THROW(img.save(tmp / "pic.xyz"), ImageError);
  // An unknown extension must be refused without leaving a file behind.
  EXPECT_FALSE(fs::exists(tmp / "pic.xyz"));
  // A plain file stands where the save needs a folder. This fails for every user, root included,
  // which a test based on permissions would not.
  tmp.write("afile", "x");
  try {
    img.save(tmp / "afile/pic.png");
    FAIL() << "saved below a file";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("afile/pic.png"), std::string::npos) << e.what();
  }
}

TEST_F(ImageFiles, BadFilesFailWithThePathAndLeaveTheImageAlone) {
  redOverBlue();
  std::string png = readFile(tmp / "rb.png");
  convert("-size 64x64 xc:red -fill blue -draw 'circle 32,32 10,10' big.png");
  std::string big = readFile(tmp / "big.png");
  tmp.write("text.png", "this is not a picture\n");
  tmp.write("empty.png", "");
  // A PNG has an 8-byte signature and a 25-byte header chunk, so 30 bytes end inside that chunk's
  // checksum, before any pixel data.
  tmp.write("header-only.png", png.substr(0, 30));
  tmp.write("half.png", big.substr(0, big.size() / 2));
  // The path exists but is no file, so it must fail as unreadable and not as missing.
  fs::create_directories(tmp / "folder.png");
  struct Case {
    const char* file;
    bool missing;
  };
  for (Case c : {Case{"missing.png", true}, Case{"text.png", false}, Case{"empty.png", false},
                 Case{"header-only.png", false}, Case{"half.png", false}, Case{"folder.png", false}}) {
    const std::string path = tmp / c.file;
    Image img;
    // Gives the image a known earlier state; the width of 3 checked after the failed load shows it
    // was kept.
    img.createBlank(3, 1);
    try {
      img.load(path);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const ImageLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      // Scripts depend on this flag's distinction: they get FileNotFoundError for a missing file
      // and a plain OSError for an unreadable one.
      EXPECT_EQ(e.missing, c.missing) << c.file;
    }
    EXPECT_EQ(img.width, 3) << c.file;
    EXPECT_THROW(Image::loadStringFromPath(path), ImageLoadError) << c.file;
  }
}

TEST(ImageBackend, SdlBlitBlendsAndClips) {
  Image dst;
  dst.createBlank(2, 2);
  dst.fill({255, 0, 0});
  RGBAStringImage src;
  src.createFromString(1, 1, {0, 0, 255, 128});
  dst.blit(src, {0, 0});  // position counts in string's rows: bottom-up here
  const ByteString& up = dst.getString(Y_UP);
  // Source alpha 128 leaves 255 * 127 / 255 = 127 of the red and adds 128 of blue. The margins
  // allow for SDL's rounding.
  EXPECT_NEAR(up[0], 127, 2);
  EXPECT_EQ(up[1], 0);
  EXPECT_NEAR(up[2], 128, 2);
  EXPECT_NEAR(up[3], 255, 3);  // SDL approximates the blend
  // The top-left pixel is untouched, because {0, 0} was the bottom-left one.
  EXPECT_EQ(at(dst, 0, 0), (Rgba{255, 0, 0, 255}));
  expectInLine(dst);

  // Hanging over the edges writes only the overlap.
  RGBAStringImage green;
  green.createFromString(2, 2, cat({{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}}));
  // The first two positions each overlap a single corner pixel and the third misses. The last does
  // not fit SDL's int coordinates: cut to 32 bits it would become -1 and colour two pixels instead
  // of none.
  for (PixelPos pos : {PixelPos{1, 1}, PixelPos{-1, -1}, PixelPos{5, 0}, PixelPos{INT64_MAX / 2, 0}}) {
    Image d;
    d.createBlank(2, 2);
    d.blit(green, pos);
    int n = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) n += at(d, x, y)[1] == 255;
    EXPECT_EQ(n, (pos == PixelPos{1, 1} || pos == PixelPos{-1, -1}) ? 1 : 0) << pos.first;
    // 2 * 2 pixels of 4 bytes: drawing past an edge must not resize the string.
    EXPECT_EQ(d.string->size(), 16u);
    expectInLine(d);
  }

  // Per-pixel options take the string rules: a transparent pixel overwrites.
  BlitOpts o;
  // With ordinary blending a source pixel of alpha 0 would change nothing.
  o.overwrite_alpha = true;
  RGBAStringImage clear_px;
  clear_px.createFromString(1, 1, {0, 0, 0, 0});
  dst.blit(clear_px, {1, 1}, o);
  // Row 1 counted from the bottom of a 2-high image is the top row, hence (1, 0) here.
  EXPECT_EQ(at(dst, 1, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_TRUE(dst.uses_alpha);
}

TEST_F(ImageFiles, BackendBlitKeepsPicturesUpright) {
  Image src;
  src.load(redOverBlue());
  Image dst;
  dst.createBlank(4, 4);
  dst.blit(src, {1, 1});
  EXPECT_EQ(at(dst, 1, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(dst, 1, 2), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(dst, 0, 0), (Rgba{0, 0, 0, 0}));
  dst.blit(dst, {2, 0});  // into itself, from a copy
  // The red pixel at (1, 1) moved 2 to the right. Reading from the image while writing it could
  // pick up pixels already drawn.
  EXPECT_EQ(at(dst, 3, 1), (Rgba{255, 0, 0, 255}));
  expectInLine(dst);
}

TEST(ImageBackend, FillEitherOrderAndCreateFromString) {
  Image img;
  img.createBlank(2, 2);
  img.fill({255, 0, 0}, ImageRect{0, 0, 1, 1});  // own order: bottom-left of the picture
  EXPECT_EQ(at(img, 0, 1), (Rgba{255, 0, 0, 255}));
  // The alpha of 7 is stored as given: fill replaces pixels and does not blend.
  img.fill({0, 0, 255, 7}, ImageRect{0, 0, 1, 1}, Y_DOWN);  // other order: top-left
  EXPECT_EQ(at(img, 0, 0), (Rgba{0, 0, 255, 7}));
  // Starts left of the image and runs past its edges, so only the bottom row of the picture is
  // written.
  img.fill({0, 255, 0}, ImageRect{-5, 1, 10, 10}, Y_DOWN);  // clipped by SDL
  EXPECT_EQ(at(img, 1, 1), (Rgba{0, 255, 0, 255}));
  expectInLine(img);
  EXPECT_THROW(img.fill({1, 2}), ImageError);

  ByteString data = cat({RED, BLUE});
  Image up;
  up.createFromString(1, 2, data, Y_UP);
  EXPECT_EQ(up.getString(Y_UP), data);
  EXPECT_EQ(up.getString(Y_DOWN), cat({BLUE, RED}));
  Image down;
  down.createFromString(1, 2, data, Y_DOWN);
  EXPECT_EQ(down.getString(Y_DOWN), data);
  // A 1x2 image needs 8 bytes and RED holds 4.
  EXPECT_THROW(down.createFromString(1, 2, RED), ImageError);
  EXPECT_THROW(down.createBlank(-2, 2), ImageError);
  // Neither failed call changed the image: it keeps the width from the last successful one.
  EXPECT_EQ(down.width, 1);

  Image empty;
  empty.createBlank(0, 0);
  EXPECT_EQ(empty.hash(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ImageBackend, CopyDerivedAndSubImagesStayUpright) {
  Image img;
  img.createFromString(2, 2, cat({RED, RED, BLUE, BLUE}), Y_DOWN);
  auto copy = img.copy();
  EXPECT_TRUE(*copy == img);
  // Clearing the copy must leave the original red, so the copy needs pixel memory of its own.
  copy->fill({0, 0, 0, 0});
  EXPECT_EQ(at(img, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_FALSE(*copy == img);

  auto mono = img.monochromeimg();
  EXPECT_NE(std::dynamic_pointer_cast<Image>(mono), nullptr);
  // Grey is the plain mean of the channels, 255 / 3 = 85, so red and blue give the same grey. A
  // brightness-weighted formula would tell them apart.
  EXPECT_EQ(at(*mono, 0, 0), (Rgba{85, 85, 85, 255}));
  EXPECT_EQ(at(*mono, 0, 1), (Rgba{85, 85, 85, 255}));
  auto a = img.Aimg();
  // The picture is opaque, so going through RGBimg first must not change its alpha picture.
  EXPECT_TRUE(a->isSameAsImage(*img.RGBimg()->Aimg()));

  // Coordinates count in string's rows, bottom-up for the backend image.
  EXPECT_EQ(img.subsurfacestring({0, 0, 2, 1}), cat({BLUE, BLUE}));
  auto sub = img.subImage({0, 0, 2, 2});
  EXPECT_EQ(sub->getString(Y_DOWN), img.getString(Y_DOWN));
  // The rectangle reaches beyond the 2x2 image. Cutting out throws, unlike blit and fill, which
  // clip.
  EXPECT_THROW(img.subsurfacestring({1, 1, 2, 2}), ImageError);
}

TEST(ImageBackend, FacilityRegisteredForTheApplication) {
  // Nothing in this test registers the factory; it has to be in place before the test runs.
  ASSERT_TRUE(bool(AppHooks::image())) << "the backend image factory is registered at start-up";
  ImageBackend make;
  auto blank = make(3, 2);
  EXPECT_EQ(blank->width, 3);
  EXPECT_EQ(blank->height, 2);
  EXPECT_THROW(make("/nonexistent/x.png"), ImageLoadError);
}

TEST_F(ImageFiles, ScriptSurface) {
  redOverBlue();
  // Both exec calls share this dict as their globals, so V, os and folder from the first are still
  // there for the second.
  py::dict scope;
  scope["vantle"] = py::module_::import("vantle");
  scope["folder"] = tmp.path();
  // A failed assert in the script surfaces as a C++ exception and fails the test. The string given
  // for t has five characters, but the one too large for a byte is dropped, leaving exactly the
  // four bytes of one pixel.
  py::exec(R"(
import os
V = vantle
img = V.Image(os.path.join(folder, "rb.png"))
assert img.getString(V.Y_DOWN)[:4] == b"\xff\x00\x00\xff", img.getString(V.Y_DOWN)
assert img.getString()[:4] == b"\x00\x00\xff\xff"
assert img.y_direction == V.Y_UP and img.width == 2 and img.image.w == 2
w, h, data = V.Image.loadStringFromPath(os.path.join(folder, "rb.png"))
s = V.RGBAStringImage().createFromString(w, h, data)
assert s.isSameAsImage(img) and s == V.RGBAStringImage().createFromString(2, 2, data)
assert s != img and str(s) == "<RGBAStringImage (2x2)>" and s.image is None
try:
    s.save("x.png")
    raise AssertionError("saved")
except RuntimeError as e:
    assert str(e) == "RGBAStringImage can't save!"
try:
    s.saveImage()
    raise AssertionError("saved")
except RuntimeError as e:
    assert str(e) == "RGBAStringImage can't save!"

out = os.path.join(folder, "made", "by", "script.png")
img.save(out, V.Y_DOWN)
assert V.Image(out).getString(V.Y_DOWN) == img.getString(V.Y_DOWN)
b = V.Image(3, 2)
b.fill((1, 2, 3), ((0, 0), (1, 1)), V.Y_DOWN)
# Pixel reads name the string read, not the picture's side: Y_UP reads
# flip_string, which for the backend image is the top row first.
assert b.getRed(0, 0, V.Y_UP) == 1 and b.getChannelPixel(V.CHANNEL_B, 0, 0, V.Y_UP) == 3
assert b.getRed(0, 1) == 1 and b.getRed(0, 0) == 0
assert isinstance(b.monochromeimg(), V.Image) and issubclass(V.EditableImage, V.Image)
assert b.flattenCoords(((1, 2), [3, (4,)])) == [1, 2, 3, 4]

t = V.RGBAStringImage().createFromString(1, 1, "\xff\u2603\x00\x10\x20")
assert t.getString(V.Y_DOWN) == b"\xff\x00\x10\x20"
assert V.CHANNEL_R == 0 and V.CHANNEL_A == 3
assert isinstance(V.VelApp.__dict__["Image"], property)
assert len(s.hash()) == 32

errors = []
for call in (lambda: V.Image(os.path.join(folder, "nope.png")),
             lambda: V.Image(os.path.join(folder, "bad.png")),
             lambda: s.subsurfacestring((1, 1, 5, 5)),
             lambda: V.Image(-1, 2),
             lambda: s.createFromString(2, 2, b"short"),
             lambda: s.fill((1, 2))):
    try:
        call()
        errors.append(None)
    except Exception as e:
        errors.append((type(e).__name__, str(e)))
)",
           scope);
  std::vector<std::pair<std::string, std::string>> errors;
  // A call that raised nothing left None in the list, which cannot be cast to a pair, so the test
  // fails here.
  for (auto e : scope["errors"]) errors.push_back(e.cast<std::pair<std::string, std::string>>());
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0].first, "FileNotFoundError");
  EXPECT_NE(errors[0].second.find("nope.png"), std::string::npos);
  EXPECT_EQ(errors[1].first, "FileNotFoundError");  // not written yet
  // The last four calls pass a rectangle outside the image, a negative size, too few bytes and a
  // two-channel colour: bad arguments, not file trouble.
  for (size_t i = 2; i < errors.size(); ++i) EXPECT_EQ(errors[i].first, "ValueError") << errors[i].second;

  tmp.write("bad.png", "not a png");
  py::exec(R"(
try:
    V.Image(os.path.join(folder, "bad.png"))
    bad = None
except OSError as e:
    bad = (type(e).__name__, str(e))
)", scope);
  auto bad = scope["bad"].cast<std::pair<std::string, std::string>>();
  // The exact type name matters: FileNotFoundError is a kind of OSError, so the except clause
  // alone would accept it too.
  EXPECT_EQ(bad.first, "OSError");
  EXPECT_NE(bad.second.find(tmp / "bad.png"), std::string::npos) << bad.second;
}

}  // namespace
}  // namespace image_file_test_file
