// Colour conversions on 8-bit channel lists.
#include <gtest/gtest.h>

#include "engineassets/render/colour.h"

namespace colour_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using Bytes8 = std::vector<int64_t>;

// Channels carry unequal weight: full red alone gives 125 and full green 212. Their sum already
// exceeds the 255 of white, so brightness is not a plain weighted sum of the channels.
TEST(Colour, PerceivedBrightness) {
  struct Case {
    Bytes8 c;
    int64_t want;
  };
  const Case cases[] = {{{255, 255, 255}, 255}, {{255, 0, 0}, 125}, {{0, 0, 0}, 0}, {{0, 255, 0, 10}, 212}};
  for (const Case& c : cases) EXPECT_EQ(Colour::getPerceivedBrightness(c.c), c.want) << c.c[0] << "," << c.c[1];
}

// Lightness is given on a 0 to 255 scale. Pure red has a lightness of (255 + 0) / 2 = 127.5, so
// lowest with 255 keeps min(127.5, 255) and highest with 0 keeps max(127.5, 0), both leaving red
// as it was.
TEST(Colour, SetLightness) {
  struct Case {
    Bytes8 c;
    double lightness;
    bool lowest, highest;
    Bytes8 want;
  };
  const Case cases[] = {
      {{255, 0, 0}, 0, false, false, {0, 0, 0}},
      {{255, 0, 0}, 0, false, true, {255, 0, 0}},       // highest keeps the brighter current lightness
      {{255, 0, 0}, 0, true, false, {0, 0, 0}},         // lowest takes the darker given one
      {{255, 0, 0}, 255, true, false, {255, 0, 0}},
      {{255, 0, 0, 77}, 255, false, false, {255, 255, 255, 77}},  // alpha appended unchanged
      {{0, 0, 0}, 127.5, false, false, {128, 128, 128}},          // 127.5 rounds to the even 128
  };
  for (const Case& c : cases)
    EXPECT_EQ(Colour::setLightness(c.c, c.lightness, c.lowest, c.highest), c.want)
        << c.lightness << " lowest " << c.lowest << " highest " << c.highest;
}

TEST(Colour, HueAndConversions) {
  EXPECT_EQ(Colour::getColourFromHueDegrees(120), (std::array<int64_t, 3>{0, 255, 0}));
  EXPECT_EQ(Colour::getColourFromHueDegrees(0), (std::array<int64_t, 3>{255, 0, 0}));
  EXPECT_EQ(Colour::getColourFromHueDegrees(360), (std::array<int64_t, 3>{255, 0, 0}));
  EXPECT_EQ(Colour::getColourFromHueDegrees(30), (std::array<int64_t, 3>{255, 128, 0}));  // 127.5 -> 128

  // Components come back as fractions from 0 to 1 in the order hue, lightness, saturation. Blue
  // sits at 240 degrees, hence 240 / 360 = 2/3.
  auto hls = Colour::getHLS({0, 0, 255});
  EXPECT_NEAR(hls[0], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(hls[1], 0.5, 1e-12);
  EXPECT_NEAR(hls[2], 1.0, 1e-12);
  // Here the order is hue, saturation, value; yellow at 60 degrees gives 1/6.
  auto hsv = Colour::getHSV({255, 255, 0});
  EXPECT_NEAR(hsv[0], 1.0 / 6.0, 1e-12);
  EXPECT_NEAR(hsv[1], 1.0, 1e-12);
  EXPECT_NEAR(hsv[2], 1.0, 1e-12);
  // Round trips through both spaces.
  for (Bytes8 c : {Bytes8{12, 200, 99}, Bytes8{250, 10, 180}, Bytes8{90, 90, 90}}) {
    auto a = Colour::getHLS(c);
    auto back = Colour::hlsToRgb(a[0], a[1], a[2]);
    auto b = Colour::getHSV(c);
    auto back2 = Colour::hsvToRgb(b[0], b[1], b[2]);
    for (int i = 0; i < 3; ++i) {
      // The way back also yields fractions, unrounded, so scaling by 255 must hit the input almost
      // exactly. The grey {90, 90, 90} covers a colour with no saturation, whose hue carries no
      // information.
      EXPECT_NEAR(back[i] * 255, double(c[i]), 1e-9);
      EXPECT_NEAR(back2[i] * 255, double(c[i]), 1e-9);
    }
  }
  // Fewer than three channels is rejected.
  EXPECT_THROW(Colour::getHLS({1, 2}), std::invalid_argument);
}
}  // namespace colour_test_file
