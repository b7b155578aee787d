// Number helpers shared by the maths types.
#pragma once

#include <stdexcept>
#include <string>

namespace vantle {

// Raised where the script language would raise a division by zero.
class DivisionByZero : public std::domain_error {
 public:
  explicit DivisionByZero(const std::string& what = "division by zero") : std::domain_error(what) {}
};

// Fixed decimals, then trailing zeros and a trailing point stripped; "-0" reads "0".
std::string format_number(double n, int accuracy = 6);

inline double lirp(double a, double b, double i) { return a + (b - a) * i; }

// The script language's modulo: the result takes the divisor's sign.
double floorMod(double a, double b);

}  // namespace vantle
