// RGBA byte-string images: both row orders kept in line, blits with every
// alpha rule and mix functions, fills with clipping, pixel access, sub-images,
// channel operations and hashing.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <climits>
#include <filesystem>

#include "engineassets/pixels/images_core.h"
#include "engineassets/data/md5.h"
#include "support/capture.h"

namespace image_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using vantle::test::captureStdout;

namespace {

// Pixels given top row first.
std::shared_ptr<RGBAStringImage> makeImage(int64_t w, int64_t h, const std::vector<Rgba>& px) {
  // The cast to uint8_t keeps only the low eight bits, so a component outside 0 to 255 would wrap
  // without a word: give bytes only. The list must hold exactly w * h pixels, because
  // createFromString is handed four bytes for each one and refuses data of the wrong length.
  ByteString data;
  for (const Rgba& p : px)
    for (int c : p) data.push_back(uint8_t(c));
  auto img = std::make_shared<RGBAStringImage>();
  img->createFromString(w, h, data, Y_DOWN);
  return img;
}

// The product goes through size_t, so a negative width or height would ask for an enormous vector
// before the image code could refuse it. Tests of bad sizes therefore call createBlank or
// createFromString directly.
std::shared_ptr<RGBAStringImage> solid(int64_t w, int64_t h, Rgba p) {
  return makeImage(w, h, std::vector<Rgba>(size_t(w * h), p));
}

// The pixel at (x, y) counted from the top of the picture.
Rgba at(const ImageHandler& img, int64_t x, int64_t y) {
  // Reads through getString rather than the string field, so the answer does not depend on how the
  // image stores its rows. In an image 3 wide, (2, 1) is pixel 1*3+2 = 5 and starts at byte 20.
  // There is no range check here: an x past the width lands in the next row, and the caller must
  // stay inside the picture.
  const ByteString& s = img.getString(Y_DOWN);
  size_t i = size_t(y * img.width + x) * 4;
  return {s[i], s[i + 1], s[i + 2], s[i + 3]};
}

// Every change must leave the reversed string and the alpha figures right.
void expectConsistent(const ImageHandler& img) {
  // Works out both derived values afresh from string and compares them with what the image keeps.
  // The alpha figure is the mean alpha as a share of 255: one opaque and one clear pixel give 255
  // / (255 * 2) = 0.5, so uses_alpha must be true. An image without pixels counts as 0.0, which
  // avoids dividing by zero and also means uses_alpha is true.
  ByteString reversed(img.string->size());
  reverseRows(img.string->data(), reversed.data(), img.width, img.height);
  EXPECT_EQ(*img.flip_string, reversed) << "flip_string out of line";
  uint64_t sum = 0;
  for (size_t i = 3; i < img.string->size(); i += 4) sum += (*img.string)[i];
  double amt = img.width * img.height ? double(sum) / (255.0 * img.width * img.height) : 0.0;
  EXPECT_DOUBLE_EQ(img.alpha_amt, amt);
  EXPECT_EQ(img.uses_alpha, amt < 1.0);
}

// The numbers are handed to blit as they are, neither rounded nor clamped, so a case built on this
// checks blit's own conversion from double to byte. The array is captured by value because the
// function outlives this call inside a BlitOpts.
MixFunc constantMix(std::array<double, 4> out) {
  return [out](const Rgba&, const Rgba&, PixelPos, PixelPos, const List&) { return out; };
}

// One destination pixel, one source pixel and the options between them. A row with {} for opts
// runs with the BlitOpts defaults, which is plain alpha blending.
struct BlitCase {
  const char* name;
  Rgba dst, src;
  BlitOpts opts;
  Rgba expected;
};

class BlitRules : public ::testing::TestWithParam<BlitCase> {};

TEST_P(BlitRules, ChoosesPixelByFirstRuleThatApplies) {
  // The source is a single pixel placed at the top right of a 2x2 destination. The pixels to its
  // left and below it are checked as well, so a wrong stride or an extra write is caught along
  // with a wrong colour.
  const BlitCase& c = GetParam();
  // Two rows, so a write into the top row must show at the bottom of flip_string.
  auto dst = solid(2, 2, c.dst);
  auto src = solid(1, 1, c.src);
  dst->blit(*src, {1, 0}, c.opts);
  EXPECT_EQ(at(*dst, 1, 0), c.expected);
  EXPECT_EQ(at(*dst, 0, 0), c.dst) << "neighbour changed";
  EXPECT_EQ(at(*dst, 1, 1), c.dst) << "neighbour changed";
  expectConsistent(*dst);
}

// The three bools are easy to swap at a call, so keep to the order overwrite, ignore, alpha_only.
// Leaving out mix gives an empty function, and then the flags decide.
BlitOpts opts(bool overwrite, bool ignore, bool alpha_only, MixFunc mix = {}) {
  BlitOpts o;
  o.overwrite_alpha = overwrite;
  o.ignore_alpha = ignore;
  o.alpha_only = alpha_only;
  o.mix_func = std::move(mix);
  return o;
}

// Rows that set several options at once fix the order of the rules. With all three flags on, the
// source {9, 8, 7, 6} arrives whole: alpha 6 shows that overwrite_alpha won, as ignore_alpha would
// have kept 40 and alpha_only would have given 255. Adding a mix function overrides even that. The
// name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Image, BlitRules,
    ::testing::Values(
        BlitCase{"opaque_source_replaces", {1, 2, 3, 255}, {200, 100, 50, 255}, {}, {200, 100, 50, 255}},
        BlitCase{"transparent_source_leaves_destination", {1, 2, 3, 200}, {9, 8, 7, 0}, {}, {1, 2, 3, 200}},
        BlitCase{"transparent_source_with_overwrite_alpha", {1, 2, 3, 200}, {9, 8, 7, 0}, opts(true, false, false),
                 {9, 8, 7, 0}},
        // p = 128/255: 200*(127/255) = 99.6, 100*(127/255) = 49.8, 255*(128/255) = 128; alpha 383 clamps.
        BlitCase{"half_alpha_over_opaque", {200, 100, 0, 255}, {0, 0, 255, 128}, {}, {100, 50, 128, 255}},
        // 100*64/255 = 25.1 over nothing; alpha adds.
        BlitCase{"quarter_alpha_over_transparent", {0, 0, 0, 0}, {100, 0, 0, 64}, {}, {25, 0, 0, 64}},
        BlitCase{"ignore_alpha_keeps_destination_alpha", {1, 2, 3, 40}, {9, 8, 7, 0}, opts(false, true, false),
                 {9, 8, 7, 40}},
        BlitCase{"alpha_only_makes_destination_opaque", {1, 2, 3, 40}, {9, 8, 7, 0}, opts(false, false, true),
                 {1, 2, 3, 255}},
        BlitCase{"overwrite_alpha_beats_ignore_alpha", {1, 2, 3, 40}, {9, 8, 7, 6}, opts(true, true, true),
                 {9, 8, 7, 6}},
        BlitCase{"mix_func_beats_every_flag", {1, 2, 3, 40}, {9, 8, 7, 6},
                 opts(true, true, true, constantMix({11, 12, 13, 14})), {11, 12, 13, 14}},
        BlitCase{"mix_func_rounds_halves_to_even", {0, 0, 0, 0}, {0, 0, 0, 0},
                 opts(false, false, false, constantMix({0.5, 1.5, 2.5, 254.5})), {0, 2, 2, 254}},
        BlitCase{"mix_func_clamps", {0, 0, 0, 0}, {0, 0, 0, 0},
                 opts(false, false, false, constantMix({-3, 300, 127.6, 1e9})), {0, 255, 128, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageBlit, MixFuncSeesPixelsPositionsAndArgsColumnsFirst) {
  auto dst = solid(3, 3, {5, 5, 5, 255});
  // Each source pixel carries its own position: red is the column, green is the row, and alpha is
  // 10 or 20 plus the column. The mix function can then check that the pixel it is given belongs
  // to the position it is told.
  auto src = makeImage(3, 2, {{0, 0, 0, 10}, {1, 0, 0, 11}, {2, 0, 0, 12},  //
                              {0, 1, 0, 20}, {1, 1, 0, 21}, {2, 1, 0, 22}});
  std::vector<std::pair<PixelPos, PixelPos>> calls;
  BlitOpts o;
  // The area takes source columns 1 and 2 of both rows and lands at (1, 1), so source (sx, sy)
  // goes to destination (sx, sy + 1). The positions passed to the mix function count from each
  // whole image, not from the corner of the area.
  o.sourcearea = ImageRect{1, 0, 2, 2};
  o.mix_func_args = {Value(int64_t(7))};
  o.mix_func = [&](const Rgba& d, const Rgba& s, PixelPos dp, PixelPos sp, const List& args) {
    calls.push_back({dp, sp});
    EXPECT_EQ(d, (Rgba{5, 5, 5, 255}));
    EXPECT_EQ(s[0], sp.first);
    EXPECT_EQ(args, (List{Value(int64_t(7))}));
    // Blue comes from the extra argument and the rest from the source, so the result proves that
    // both reached the function. Source (2, 1) is {2, 1, 0, 22} and ends up at (2, 2) as {2, 1, 7,
    // 22}.
    return std::array<double, 4>{double(s[0]), double(s[1]), double(args[0].asInt()), double(s[3])};
  };
  dst->blit(*src, {1, 1}, o);
  // The whole list is compared in order, with y running inside x. A mix function that keeps state
  // between calls would give other results if the loops were exchanged, so the order is part of
  // what is promised to callers.
  std::vector<std::pair<PixelPos, PixelPos>> expected = {
      {{1, 1}, {1, 0}}, {{1, 2}, {1, 1}}, {{2, 1}, {2, 0}}, {{2, 2}, {2, 1}}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(at(*dst, 2, 2), (Rgba{2, 1, 7, 22}));
  EXPECT_EQ(at(*dst, 0, 0), (Rgba{5, 5, 5, 255}));
  expectConsistent(*dst);
}

TEST(ImageBlit, SourceOutsideIsReportedAndDestinationOutsideIsSkipped) {
  auto dst = solid(2, 2, {0, 0, 0, 255});
  auto src = solid(2, 2, {255, 255, 255, 255});
  BlitOpts o;
  o.sourcearea = ImageRect{1, 0, 2, 1};  // column 2 is outside the source
  std::string out = captureStdout([&] { dst->blit(*src, {0, 0}, o); });
  EXPECT_NE(out.find("BLIT ERROR: tried to get from outside of otherimage's area"), std::string::npos) << out;
  EXPECT_NE(out.find("sx,sy: 2 0 otherimage.GetW/H: 2 2"), std::string::npos) << out;
  // Reading outside the source is reported on stdout and does not throw. The valid column 1 is
  // still copied to (0, 0), while the destination pixel that would have come from column 2 keeps
  // its old value.
  EXPECT_EQ(at(*dst, 0, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(*dst, 1, 0), (Rgba{0, 0, 0, 255}));

  // Hanging over every edge: only the overlap is written, silently.
  for (PixelPos pos : {PixelPos{-1, -1}, PixelPos{1, 1}, PixelPos{-1, 1}, PixelPos{5, 5}, PixelPos{-5, 0}}) {
    auto d = solid(2, 2, {0, 0, 0, 255});
    std::string quiet = captureStdout([&] { d->blit(*src, pos); });
    EXPECT_EQ(quiet, "");
    int white = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) white += at(*d, x, y)[0] == 255;
    // The overlap of two spans of length 2, worked out apart from the blit code. At -1 it is
    // min(2, 1) - 0 = 1; at 5 it is min(2, 7) - 5 = -3, raised to 0. The product over both axes is
    // the number of white pixels, so (-1, -1) gives 1 and (5, 5) gives none.
    int64_t ox = std::max<int64_t>(0, std::min<int64_t>(2, pos.first + 2) - std::max<int64_t>(0, pos.first));
    int64_t oy = std::max<int64_t>(0, std::min<int64_t>(2, pos.second + 2) - std::max<int64_t>(0, pos.second));
    EXPECT_EQ(white, ox * oy) << pos.first << "," << pos.second;
    // 2 * 2 pixels of four bytes. Writing past the end must not make the buffer grow.
    EXPECT_EQ(d->string->size(), 16u);
  }
}

TEST(ImageBlit, AbsurdAreasAreRefused) {
  auto dst = solid(2, 2, {0, 0, 0, 255});
  // The first area covers 2^40 pixels, far too many to walk through, and the second starts at the
  // lowest value an int64_t can hold. The later call at x = INT64_MAX would overflow as soon as
  // the source width was added. All three must end in ImageError before any pixel changes.
  for (ImageRect r : {ImageRect{0, 0, int64_t(1) << 20, int64_t(1) << 20}, ImageRect{INT64_MIN, 0, 1, 1}}) {
    BlitOpts o;
    o.sourcearea = r;
    EXPECT_THROW(dst->blit(*dst, {0, 0}, o), ImageError);
  }
  EXPECT_THROW(dst->blit(*dst, {INT64_MAX, 0}), ImageError);
  expectConsistent(*dst);
}

TEST(ImageBlit, IntoItselfReadsTheOriginalPixels) {
  // Columns 0 and 1 are copied one step to the right over themselves. A plain left-to-right copy
  // would write 1 into column 1 and then read that 1 back for column 2, giving 1, 1, 1. Expecting
  // 1 then 2 requires the source to be read as it was before the blit.
  auto img = makeImage(3, 1, {{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}});
  BlitOpts o;
  o.sourcearea = ImageRect{0, 0, 2, 1};
  img->blit(*img, {1, 0}, o);
  EXPECT_EQ(at(*img, 1, 0)[0], 1);
  EXPECT_EQ(at(*img, 2, 0)[0], 2);
}

TEST(ImageBlit, ThrowingMixFuncLeavesImageConsistent) {
  auto dst = solid(1, 2, {0, 0, 0, 255});
  auto src = solid(1, 2, {9, 9, 9, 9});
  BlitOpts o;
  int n = 0;
  o.mix_func = [&](const Rgba&, const Rgba&, PixelPos, PixelPos, const List&) -> std::array<double, 4> {
    // The first call succeeds and the second throws, so the top pixel is already written when the
    // exception leaves blit. That pixel stays, with no rollback, which is why flip_string and the
    // alpha figures have to be brought up to date on the error path too.
    if (n++ == 1) throw std::runtime_error("boom");
    return {50, 50, 50, 50};
  };
  EXPECT_THROW(dst->blit(*src, {0, 0}, o), std::runtime_error);
  EXPECT_EQ(at(*dst, 0, 0), (Rgba{50, 50, 50, 50}));
  expectConsistent(*dst);
}

TEST(ImageBlit, MixFuncFromPython) {
  py::dict scope;
  scope["vantle"] = py::module_::import("vantle");
  // The extra arguments are spread after the four fixed ones, so scale is 2 and offset is 0.5. The
  // last two calls check errors from the callback: a Python exception must come back with its own
  // type, and a result with three items must become a ValueError.
  py::exec(R"(
dst = vantle.RGBAStringImage().createFromString(2, 1, bytes([10, 20, 30, 255, 10, 20, 30, 255]))
src = vantle.RGBAStringImage().createFromString(1, 1, bytes([1, 2, 3, 4]))
seen = []
def mix(d, s, dpos, spos, scale, offset):
    seen.append((d, s, dpos, spos))
    return (d[0] * scale + offset, s[1] * scale, 2.5, 255.4)
dst.blit(src, (1, 0), mix_func=mix, mix_func_args=(2, 0.5))
result = dst.getString(vantle.Y_DOWN)
def bad(d, s, dp, sp):
    raise KeyError("from mix")
try:
    dst.blit(src, (0, 0), mix_func=bad)
    raised = None
except KeyError as e:
    raised = str(e)
try:
    dst.blit(src, (0, 0), mix_func=lambda *a: (1, 2, 3))
    short = None
except ValueError as e:
    short = str(e)
)", scope);
  // The second pixel follows from the mix: 10*2+0.5 = 20.5 rounds to the even 20, 2*2 = 4, 2.5
  // rounds to the even 2, and 255.4 rounds to 255. The first pixel is not covered by the source
  // and keeps its bytes.
  EXPECT_EQ(scope["result"].cast<std::string>(), std::string("\x0a\x14\x1e\xff\x14\x04\x02\xff", 8));
  EXPECT_EQ(py::repr(scope["seen"]).cast<std::string>(), "[((10, 20, 30, 255), (1, 2, 3, 4), (1, 0), (0, 0))]");
  // The inner quotes belong here, because str() of a KeyError gives the repr of its key.
  EXPECT_EQ(scope["raised"].cast<std::string>(), "'from mix'");
  EXPECT_NE(scope["short"].cast<std::string>().find("four numbers"), std::string::npos);
}

// No area means the whole image. A colour may have three or four parts, which is why it is a
// vector and not an Rgba. A row that must stay untouched is given as {0, 0}.
struct FillCase {
  const char* name;
  std::optional<ImageRect> area;
  std::vector<int> colour;
  // Filled columns [from, to) in rows 0 and 1.
  std::pair<int, int> row0, row1;
  Rgba expected;
};

class FillClipping : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillClipping, FillsTheClippedArea) {
  const FillCase& c = GetParam();
  // The image is wide and low so that clipping on the right and at the bottom can be told apart.
  // Clear black is not the fill colour in any case, so each pixel shows whether it was touched.
  auto img = solid(20, 2, {0, 0, 0, 0});
  img->fill(c.colour, c.area);
  for (int y = 0; y < 2; ++y) {
    auto [from, to] = y == 0 ? c.row0 : c.row1;
    for (int x = 0; x < 20; ++x) {
      bool inside = x >= from && x < to;
      EXPECT_EQ(at(*img, x, y), (inside ? c.expected : Rgba{0, 0, 0, 0})) << "x=" << x << " y=" << y;
    }
  }
  expectConsistent(*img);
}

// Clipping differs from blit at the left and top edges. A blit at x = -5 loses the part that hangs
// over, but a fill of {-5, 0, 10, 1} colours columns 0 to 9. On the right the end is cut: 15 + 10
// = 25 becomes 20. An area that is outside or has a negative width paints nothing and raises no
// error.
INSTANTIATE_TEST_SUITE_P(
    Image, FillClipping,
    ::testing::Values(FillCase{"whole_image", std::nullopt, {1, 2, 3, 4}, {0, 20}, {0, 20}, {1, 2, 3, 4}},
                      FillCase{"rgb_gets_opaque_alpha", ImageRect{2, 1, 3, 1}, {1, 2, 3}, {0, 0}, {2, 5},
                               {1, 2, 3, 255}},
                      // A negative x is raised to 0 without shortening w.
                      FillCase{"negative_x_keeps_width", ImageRect{-5, 0, 10, 1}, {9, 9, 9, 9}, {0, 10}, {0, 0},
                               {9, 9, 9, 9}},
                      FillCase{"negative_y_keeps_height", ImageRect{0, -1, 3, 2}, {9, 9, 9, 9}, {0, 3}, {0, 3},
                               {9, 9, 9, 9}},
                      FillCase{"past_right_edge", ImageRect{15, 0, 10, 1}, {9, 9, 9, 9}, {15, 20}, {0, 0},
                               {9, 9, 9, 9}},
                      FillCase{"past_bottom_edge", ImageRect{5, 1, 100, 100}, {9, 9, 9, 9}, {0, 0}, {5, 20},
                               {9, 9, 9, 9}},
                      FillCase{"wholly_outside", ImageRect{25, 0, 5, 1}, {9, 9, 9, 9}, {0, 0}, {0, 0},
                               {9, 9, 9, 9}},
                      FillCase{"negative_width", ImageRect{5, 0, -3, 1}, {9, 9, 9, 9}, {0, 0}, {0, 0},
                               {9, 9, 9, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFill, RefusesBadColours) {
  auto img = solid(2, 2, {0, 0, 0, 0});
  // The four lists break one rule each: too few parts, too many parts, a value above 255 and a
  // value below 0.
  for (const std::vector<int>& bad : {std::vector<int>{1, 2}, {1, 2, 3, 4, 5}, {256, 0, 0}, {0, -1, 0, 0}})
    EXPECT_THROW(img->fill(bad), ImageError);
  EXPECT_EQ(at(*img, 0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(ImageEdits, ChangesShowInTheSharedBuffersInPlace) {
  auto img = solid(2, 2, {0, 0, 0, 255});
  // Both buffers are taken before the edits and read after them. If fill or blit replaced the
  // strings with new ones, these handles would go on showing the old pixels. With two columns, (1,
  // 1) starts at byte 12 with the top row first and at byte 4 with the bottom row first, so its
  // green is byte 13 or byte 5.
  ByteBuffer down = img->stringBuffer(Y_DOWN), up = img->stringBuffer(Y_UP);
  img->fill({255, 0, 0}, ImageRect{0, 0, 1, 1});
  EXPECT_EQ((*down)[0], 255);
  EXPECT_EQ((*up)[8], 255) << "top-left is the first pixel of the last row bottom-up";
  img->blit(*solid(1, 1, {0, 255, 0, 255}), {1, 1});
  EXPECT_EQ((*down)[13], 255);
  EXPECT_EQ((*up)[5], 255);
}

TEST(ImageEdits, ClearMakesTransparentAndRecomputesFigures) {
  auto img = solid(2, 1, {7, 7, 7, 255});
  EXPECT_FALSE(img->uses_alpha);
  img->clear(ImageRect{1, 0, 1, 1});
  EXPECT_EQ(at(*img, 1, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(*img, 0, 0), (Rgba{7, 7, 7, 255}));
  EXPECT_TRUE(img->uses_alpha);
  // One opaque pixel out of two. The figure must be worked out again after a partial clear, not
  // simply set to zero.
  EXPECT_DOUBLE_EQ(img->alpha_amt, 0.5);
  img->clear();
  EXPECT_DOUBLE_EQ(img->alpha_amt, 0.0);
  expectConsistent(*img);
}

TEST(ImagePixels, SetStringPixelsWritesInEitherOrderAndDropsOverflow) {
  auto img = solid(2, 2, {0, 0, 0, 255});
  ByteString three_red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  // The start is byte (1*2+1)*4 = 12 of 16, so four of the twelve bytes have room. The data is
  // treated as one run through the rows, not as a rectangle.
  img->setStringPixels({1, 1}, three_red, Y_DOWN);  // only the last pixel fits
  EXPECT_EQ(at(*img, 1, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(*img, 0, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(img->string->size(), 16u);
  expectConsistent(*img);

  // Y_UP counts rows from the bottom of the picture.
  img->setStringPixels({0, 0}, {0, 0, 255, 128}, Y_UP);
  EXPECT_EQ(at(*img, 0, 1), (Rgba{0, 0, 255, 128}));
  expectConsistent(*img);

  // Bytes before the start of the image are dropped too.
  img->setStringPixels({-1, 0}, {1, 1, 1, 1, 2, 2, 2, 2}, Y_DOWN);
  EXPECT_EQ(at(*img, 0, 0), (Rgba{2, 2, 2, 2}));
  // The byte offset for this row would be y * 2 * 4, about twice what an int64_t can hold. It must
  // be dropped as out of range and not wrap round to a place inside the image.
  img->setStringPixels({0, INT64_MAX / 4}, three_red, Y_DOWN);
  expectConsistent(*img);
}

TEST(ImagePixels, GetChannelPixel) {
  auto img = makeImage(2, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
  struct Case {
    int channel;
    int64_t x, y;
    std::optional<int> dir;
    int expected;
  };
  // Without a direction the top row comes first. Only the final offset has to lie inside the data:
  // (2, 0) is pixel 2, the same as (0, 1), so its blue is 11. A position outside reads as 0, while
  // a channel number outside 0 to 3 is an error.
  for (const Case& c : std::vector<Case>{{CHANNEL_R, 0, 0, std::nullopt, 1},
                                         {CHANNEL_A, 1, 1, std::nullopt, 16},
                                         {CHANNEL_G, 1, 0, Y_DOWN, 6},
                                         {CHANNEL_R, 0, 0, Y_UP, 9},  // flip_string: bottom row first
                                         {CHANNEL_B, 2, 0, std::nullopt, 11},  // x past the width runs on a row
                                         {CHANNEL_R, 0, 2, std::nullopt, 0},
                                         {CHANNEL_R, -1, 0, std::nullopt, 0},
                                         {CHANNEL_A, 0, -1, Y_UP, 0},
                                         {CHANNEL_R, INT64_MAX, INT64_MAX, std::nullopt, 0}})
    EXPECT_EQ(img->getChannelPixel(c.channel, c.x, c.y, c.dir), c.expected)
        << c.channel << " at " << c.x << "," << c.y;
  EXPECT_EQ(img->getAlpha(1, 0), 8);
  EXPECT_THROW(img->getChannelPixel(4, 0, 0), ImageError);
}

TEST(ImageRegions, SubsurfacestringAndSubImage) {
  std::vector<Rgba> px;
  // Red holds the pixel's index, y * 3 + x, so the expected strings can be written as lists of
  // indices. The area {1, 1, 2, 2} covers 4, 5 in its first row and 7, 8 in its second.
  for (int i = 0; i < 9; ++i) px.push_back({i, 0, 0, 255});
  auto img = makeImage(3, 3, px);
  auto bytesOf = [](std::initializer_list<int> reds) {
    ByteString out;
    for (int r : reds) out.insert(out.end(), {uint8_t(r), 0, 0, 255});
    return out;
  };
  EXPECT_EQ(img->subsurfacestring({1, 1, 2, 2}), bytesOf({4, 5, 7, 8}));
  EXPECT_EQ(img->subsurfacestring({1, 1, 2, 2}, Y_UP), bytesOf({7, 8, 4, 5}));
  // An empty area may touch the far corner: 3 + 0 does not go beyond the width of 3. This is the
  // edge of what is allowed.
  EXPECT_EQ(img->subsurfacestring({3, 3, 0, 0}), ByteString{});

  auto sub = img->subImage({0, 1, 2, 2});
  EXPECT_EQ(sub->width, 2);
  EXPECT_EQ(sub->getString(Y_DOWN), bytesOf({3, 4, 6, 7}));
  expectConsistent(*sub);

  // Unlike blit and fill, these calls do not clip: an area that is partly outside is refused,
  // since a shortened result would no longer have the size asked for. The INT64_MAX case would
  // overflow if x + w were simply added and compared.
  for (ImageRect bad : {ImageRect{2, 2, 2, 2}, ImageRect{-1, 0, 1, 1}, ImageRect{0, -1, 1, 1},
                        ImageRect{0, 0, 4, 1}, ImageRect{0, 0, -1, 1}, ImageRect{INT64_MAX, 0, 1, 1}}) {
    EXPECT_THROW(img->subsurfacestring(bad), ImageError) << bad.x << "," << bad.y << "," << bad.w << "," << bad.h;
    EXPECT_THROW(img->subImage(bad), ImageError);
  }
}

TEST(ImageChannels, DerivedImages) {
  auto img = makeImage(2, 1, {{10, 20, 31, 77}, {1, 2, 3, 0}});
  auto mono = img->monochromeimg();
  // The grey agrees with the mean of the three colours without its fraction: (10 + 20 + 31) / 3 =
  // 20.33 gives 20. Alpha is made opaque unless the argument is true, in which case the 77 is
  // kept.
  EXPECT_EQ(at(*mono, 0, 0), (Rgba{20, 20, 20, 255}));
  EXPECT_EQ(at(*mono, 1, 0), (Rgba{2, 2, 2, 255}));
  EXPECT_EQ(at(*img->monochromeimg(true), 0, 0), (Rgba{20, 20, 20, 77}));
  EXPECT_EQ(at(*img->Aimg(), 0, 0), (Rgba{77, 77, 77, 255}));
  EXPECT_EQ(at(*img->Aimg(), 1, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(*img->RGBimg(), 1, 0), (Rgba{1, 2, 3, 255}));
  EXPECT_FALSE(img->RGBimg()->uses_alpha);
  EXPECT_EQ(at(*img, 0, 0), (Rgba{10, 20, 31, 77})) << "the original is untouched";
}

TEST(ImageChannels, SetAlphaFromChannelAndChannelUse) {
  auto img = solid(2, 1, {50, 50, 50, 255});
  // Red and green hold different values and alpha holds 9 in both pixels, so reading the wrong
  // channel of the mask shows at once.
  auto mask = makeImage(2, 1, {{0, 200, 0, 9}, {100, 0, 0, 9}});
  img->setAlphaFromChannel(*mask, "r");
  EXPECT_EQ(img->getAlpha(0, 0), 0);
  EXPECT_EQ(img->getAlpha(1, 0), 100);
  img->setAlphaFromChannel(*mask, "r", true);
  // With the last argument true, a mask value of 0 is raised to 1, so the pixel does not become
  // fully transparent.
  EXPECT_EQ(img->getAlpha(0, 0), 1);
  img->setAlphaFromChannel(*mask, "g");
  EXPECT_EQ(img->getAlpha(0, 0), 200);
  expectConsistent(*img);
  EXPECT_DOUBLE_EQ(img->getChannelUse(CHANNEL_R), 50.0 / 255.0);
  EXPECT_THROW(img->setAlphaFromChannel(*solid(1, 1, {}), "r"), ImageError);
  EXPECT_THROW(img->setAlphaFromChannel(*mask, "x"), ImageError);
  // An image without pixels must answer 0.0 and not divide by zero.
  EXPECT_DOUBLE_EQ(RGBAStringImage().getChannelUse(CHANNEL_A), 0.0);
}

TEST(ImageCompare, IsSameAsImageAndEquality) {
  auto a = makeImage(2, 1, {{1, 2, 3, 0}, {4, 5, 6, 255}});
  // The two images differ only in the colour under a fully transparent pixel. The plain comparison
  // and == count that as a difference, and the comparison with true does not. An alpha of 1 is
  // enough to make the same pixel matter again.
  auto hidden_diff = makeImage(2, 1, {{9, 9, 9, 0}, {4, 5, 6, 255}});
  auto visible_diff = makeImage(2, 1, {{1, 2, 3, 1}, {4, 5, 6, 255}});
  EXPECT_TRUE(a->isSameAsImage(*a));
  EXPECT_FALSE(a->isSameAsImage(*hidden_diff));
  EXPECT_TRUE(a->isSameAsImage(*hidden_diff, true));
  EXPECT_FALSE(a->isSameAsImage(*visible_diff, true));
  // Both images have two pixels, so their byte counts match and only the width and height tell
  // them apart.
  EXPECT_FALSE(a->isSameAsImage(*solid(1, 2, {1, 2, 3, 0}), true));

  EXPECT_TRUE(*a == *makeImage(2, 1, {{1, 2, 3, 0}, {4, 5, 6, 255}}));
  EXPECT_FALSE(*a == *hidden_diff);
  EXPECT_EQ(a->toString(), "<RGBAStringImage (2x1)>");
  vantle::test::TempDir dir;
  const std::string path = dir / "x.png";
  // EXPECT_THROW would check the type alone, so the message is compared in a catch. ADD_FAILURE
  // does not leave the test, and the check for a leftover file runs either way.
  try {
    a->save(path);
    ADD_FAILURE() << "saved";
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "RGBAStringImage can't save!");
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "a file was left behind";
}

TEST(ImageRows, CreateFromStringAndFlip) {
  ByteString top = {1, 1, 1, 255}, bottom = {2, 2, 2, 255};
  ByteString given = top;
  given.insert(given.end(), bottom.begin(), bottom.end());
  ByteString reversed = bottom;
  reversed.insert(reversed.end(), top.begin(), top.end());

  RGBAStringImage down;
  down.createFromString(1, 2, given, Y_DOWN);
  EXPECT_EQ(down.getString(Y_DOWN), given);
  EXPECT_EQ(down.getString(Y_UP), reversed);

  RGBAStringImage up;
  up.createFromString(1, 2, given, Y_UP);
  EXPECT_EQ(up.getString(Y_DOWN), reversed);
  EXPECT_EQ(up.getString(Y_UP), given);
  // The direction only says how the given bytes are ordered. Data given bottom row first is turned
  // round on the way in, and the image still reports Y_DOWN afterwards.
  EXPECT_EQ(up.y_direction, Y_DOWN);

  down.flip();
  EXPECT_EQ(down.getString(Y_DOWN), reversed);
  EXPECT_EQ(down.getString(Y_UP), given);
  expectConsistent(down);
}

TEST(ImageSizes, BadSizesAndDataAreRefused) {
  RGBAStringImage img;
  struct Case {
    int64_t w, h;
  };
  // The sizes are negative, too large, or overflow when multiplied. Each must be refused from the
  // numbers alone, before memory is asked for.
  for (Case c : {Case{-1, 1}, Case{1, -1}, Case{1 << 20, 1 << 20}, Case{INT64_MAX, 2}, Case{2, INT64_MAX}}) {
    EXPECT_THROW(img.createBlank(c.w, c.h), ImageError) << c.w << "x" << c.h;
    EXPECT_THROW(img.createFromString(c.w, c.h, {}), ImageError);
  }
  // Converting NaN to an integer is undefined in C++, so create has to reject it while it is still
  // a double. Ordinary fractions are cut off: 2.9 by 1.2 becomes 2 by 1.
  EXPECT_THROW(img.create(std::nan(""), 1), ImageError);
  try {
    img.createFromString(2, 2, ByteString(15));
    FAIL();
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("15 bytes"), std::string::npos) << e.what();
  }
  img.create(2.9, 1.2);
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 1);
  img.createBlank(0, 0);
  EXPECT_DOUBLE_EQ(img.alpha_amt, 0.0);
  EXPECT_EQ(img.hash(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ImageHash, Md5OfPixelsMatchesKnownDigests) {
  struct Case {
    std::string data;
    const char* digest;
  };
  // The lengths sit on the padding edges of MD5, which adds one byte and an 8-byte length to fill
  // blocks of 64. 55 + 9 = 64 just fits one block, 56 needs a second, 64 is a full block before
  // padding, and 119 + 9 = 128 just fits two.
  for (const Case& c : std::vector<Case>{{"", "d41d8cd98f00b204e9800998ecf8427e"},
                                         {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                         {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
                                         {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                                         {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
                                         {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"}})
    EXPECT_EQ(md5Hex(c.data), c.digest) << c.data.size() << " bytes";
  EXPECT_EQ(solid(2, 2, {255, 0, 0, 255})->hash(), "9f2b4bfb323a0edd09d59e9fd294ca27");
  RGBAStringImage blank;
  blank.createBlank(1, 1);
  EXPECT_EQ(blank.hash(), "f1d3ff8443297732862df21dc4e57262");
}

TEST(ImageCoords, FlattenCoords) {
  // Lists inside lists are flattened from left to right, and whole numbers come out as doubles. An
  // item that is neither a number nor a list of them is an error, not a skipped entry.
  Value nested(List{Value(List{Value(int64_t(1)), Value(2.5)}), Value(List{Value(int64_t(3)), Value(int64_t(4))})});
  EXPECT_EQ(ImageHandler::flattenCoords(nested), (std::vector<double>{1, 2.5, 3, 4}));
  EXPECT_THROW(ImageHandler::flattenCoords(Value(List{Value("x")})), ImageError);
}

}  // namespace
}  // namespace image_test_file
