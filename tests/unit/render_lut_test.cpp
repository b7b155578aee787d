// Lookup-table bytes: positions sorted, at most one step on per entry, the
// move on only when the entry is strictly past the position.
#include <gtest/gtest.h>

#include "engineassets/gl/shader.h"

namespace render_lut_test_file {  // apart from the files it shares a unity unit with

using vantle::AShader;
using vantle::LutData;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}

TEST(LookupTableData, Table) {
  struct Case {
    const char* what;
    LutData data;
    int resolution;
    std::string format;
    std::string want;
  };
  const Case cases[] = {
      {"strictly past", {{0.0, {10}}, {0.5, {20}}}, 4, "int", bytes({10, 20, 20, 20})},
      {"one step an entry", {{0.0, {1}}, {0.1, {2}}, {0.2, {3}}}, 2, "int", bytes({1, 2})},
      {"unsorted input", {{0.5, {20}}, {0.0, {10}}}, 4, "int", bytes({10, 20, 20, 20})},
      {"first position later than 0", {{0.3, {7}}, {0.6, {8}}}, 4, "int", bytes({7, 7, 8, 8})},
      {"single position", {{0.9, {5}}}, 3, "int", bytes({5, 5, 5})},
      {"no positions", {}, 3, "int", bytes({0, 0, 0})},
      {"no positions, four components", {}, 2, "rgba", bytes({0, 0})},
      {"four components", {{0.0, {1, 2, 3, 4}}, {0.5, {5, 6, 7, 8}}}, 2, "rgba", bytes({1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const auto& c : cases) EXPECT_EQ(AShader::formatLUTData(c.data, c.resolution, c.format), c.want) << c.what;
  EXPECT_EQ(AShader::formatLUTData({{0.0, {3}}}).size(), 128u);  // default resolution
}

TEST(LookupTableData, BadValuesAreRefused) {
  EXPECT_THROW(AShader::formatLUTData({{0.0, {256}}}, 2), std::invalid_argument);
  EXPECT_THROW(AShader::formatLUTData({{0.0, {-1}}}, 2), std::invalid_argument);
  EXPECT_THROW(AShader::formatLUTData({{0.0, {1, 2}}}, 2, "rgba"), std::invalid_argument);
}

}  // namespace
}  // namespace render_lut_test_file
