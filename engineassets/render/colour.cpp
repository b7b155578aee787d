/*
 * Converts colours between RGB, HLS and HSV, and builds the 8-bit operations on top of those
 * conversions. Byte channels are divided by 255, worked on as fractions, then scaled back and
 * rounded. Hue is a fraction of a full turn inside the conversions, and only
 * getColourFromHueDegrees takes degrees. There is no shared state, so the functions can be called
 * in any order.
 */
#include "engineassets/render/colour.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engineassets/globjects/util.h"

namespace vantle {

namespace {

void needRgb(const std::vector<int64_t>& c) {
  if (c.size() < 3) throw std::invalid_argument("a colour needs at least 3 channels");
}

// Half-way cases go to the even neighbour, as the script language rounds.
int64_t roundEven(double x) { return int64_t(std::nearbyint(x)); }

int64_t clampByte(int64_t v) { return std::clamp<int64_t>(v, 0, 255); }

// Gives one RGB channel from its low value m1 and high value m2. The hue is wrapped first because
// callers shift it by a third either way. The channel rises over the first sixth, holds m2 up to a
// half, falls until two thirds and then stays at m1; a hue of 1/12 gives the midpoint.
double hueValue(double m1, double m2, double hue) {
  hue = floorMod(hue, 1.0);
  if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
  if (hue < 0.5) return m2;
  if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
  return m1;
}

}  // namespace

std::array<double, 3> Colour::rgbToHls(double r, double g, double b) {
  double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
  double sumc = maxc + minc, rangec = maxc - minc;
  double l = sumc / 2.0;
  // Greys have no hue, and the divisions by rangec below would be by zero.
  if (minc == maxc) return {0.0, l, 0.0};
  double s = l <= 0.5 ? rangec / sumc : rangec / (2.0 - maxc - minc);
  double rc = (maxc - r) / rangec, gc = (maxc - g) / rangec, bc = (maxc - b) / rangec;
  double h;
  if (r == maxc) h = bc - gc;
  else if (g == maxc) h = 2.0 + rc - bc;
  else h = 4.0 + gc - rc;
  // The hue is in sixths of a turn and can be negative when red is highest. For (1, 0, 0.5) h is
  // -0.5, which becomes -0.083 and wraps to about 0.917.
  return {floorMod(h / 6.0, 1.0), l, s};
}

std::array<double, 3> Colour::hlsToRgb(double h, double l, double s) {
  if (s == 0.0) return {l, l, l};
  double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
  // m2 is the highest channel and m1 the lowest, chosen so that their average is l.
  double m1 = 2.0 * l - m2;
  return {hueValue(m1, m2, h + 1.0 / 3.0), hueValue(m1, m2, h), hueValue(m1, m2, h - 1.0 / 3.0)};
}

std::array<double, 3> Colour::rgbToHsv(double r, double g, double b) {
  double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
  double v = maxc;
  // Black also leaves here, which keeps the division by maxc below from being by zero.
  if (minc == maxc) return {0.0, 0.0, v};
  double rangec = maxc - minc;
  double s = rangec / maxc;
  double rc = (maxc - r) / rangec, gc = (maxc - g) / rangec, bc = (maxc - b) / rangec;
  double h;
  if (r == maxc) h = bc - gc;
  else if (g == maxc) h = 2.0 + rc - bc;
  else h = 4.0 + gc - rc;
  return {floorMod(h / 6.0, 1.0), s, v};
}

std::array<double, 3> Colour::hsvToRgb(double h, double s, double v) {
  if (s == 0.0) return {v, v, v};
  int i = int(h * 6.0);
  double f = h * 6.0 - i;
  double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
  // A hue of 1.0 gives i = 6 and f = 0, which wraps to sector 0 and yields the same colour as hue
  // 0.
  switch (((i % 6) + 6) % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

std::array<double, 3> Colour::getHLS(const std::vector<int64_t>& c) {
  needRgb(c);
  return rgbToHls(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
}

std::array<double, 3> Colour::getHSV(const std::vector<int64_t>& c) {
  needRgb(c);
  return rgbToHsv(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
}

std::vector<int64_t> Colour::setLightness(const std::vector<int64_t>& c, double lightness, bool lowest,
                                          bool highest) {
  auto [h, l, s] = getHLS(c);
  double current = l * 255.0;
  double target = lightness;
  // For a colour at lightness 200 and a given 128, lowest yields 128 and highest keeps 200. If
  // both flags are set, lowest wins.
  if (lowest) target = std::min(current, lightness);
  else if (highest) target = std::max(current, lightness);
  std::array<double, 3> rgb = hlsToRgb(h, target / 255.0, s);
  std::vector<int64_t> out;
  for (double ch : rgb) out.push_back(clampByte(roundEven(ch * 255.0)));
  // Alpha is only clamped to a byte; channels after the fourth are dropped.
  if (c.size() > 3) out.push_back(clampByte(c[3]));
  return out;
}

int64_t Colour::getPerceivedBrightness(const std::vector<int64_t>& c) {
  needRgb(c);
  double r = double(c[0]), g = double(c[1]), b = double(c[2]);
  // The weights add up to 1, so white gives 255 and a grey keeps its own value.
  return clampByte(roundEven(std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b)));
}

std::array<int64_t, 3> Colour::getColourFromHueDegrees(double hue_degrees) {
  std::array<double, 3> rgb = hsvToRgb(hue_degrees / 360.0, 1.0, 1.0);
  return {roundEven(rgb[0] * 255.0), roundEven(rgb[1] * 255.0), roundEven(rgb[2] * 255.0)};
}

}  // namespace vantle
