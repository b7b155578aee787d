// Colour conversions on 8-bit RGB(A) lists: lightness, hue, perceived brightness.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vantle {

class Colour {
 public:
  // Hue, lightness, saturation of the first three channels / 255 (all 0 to 1).
  static std::array<double, 3> getHLS(const std::vector<int64_t>& colour_bytes);
  // Hue, saturation, value the same way.
  static std::array<double, 3> getHSV(const std::vector<int64_t>& colour_bytes);
  // Lightness on the 0 to 255 scale: replaced, or with lowest / highest capped
  // from above / below by the given value. Alpha, when given, is kept.
  static std::vector<int64_t> setLightness(const std::vector<int64_t>& colour_bytes, double lightness,
                                           bool lowest = false, bool highest = false);
  static int64_t getPerceivedBrightness(const std::vector<int64_t>& colour_bytes);
  static std::array<int64_t, 3> getColourFromHueDegrees(double hue_degrees);

  // The standard conversions, all components 0 to 1.
  static std::array<double, 3> rgbToHls(double r, double g, double b);
  static std::array<double, 3> hlsToRgb(double h, double l, double s);
  static std::array<double, 3> rgbToHsv(double r, double g, double b);
  static std::array<double, 3> hsvToRgb(double h, double s, double v);
};

}  // namespace vantle
