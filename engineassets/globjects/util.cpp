/*
 * Formats doubles as short decimal text and computes a modulo that follows the divisor's sign.
 */
#include "engineassets/globjects/util.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace vantle {

std::string format_number(double n, int accuracy) {
  if (std::isnan(n)) return "nan";
  if (std::isinf(n)) return n > 0 ? "inf" : "-inf";
  if (accuracy < 0) accuracy = 0;
  // Room for the 309 whole digits of the largest double, sign, point and decimals.
  std::vector<char> buf(size_t(accuracy) + 320);
  int len = std::snprintf(buf.data(), buf.size(), "%.*f", accuracy, n);
  std::string s(buf.data(), size_t(len));
  // Without a point the zeros are whole digits: at accuracy 0, 100 must not shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

double floorMod(double a, double b) {
  if (b == 0) throw DivisionByZero("float modulo");
  double r = std::fmod(a, b);
  // fmod follows the sign of a: for -90 and 360 it gives -90, and adding 360 makes 270.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

}  // namespace vantle
