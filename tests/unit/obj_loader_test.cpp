// OBJ and MTL readers.
#include <gtest/gtest.h>

#include "engineassets/render/obj_loader.h"
#include "engineassets/data/velapp.h"
#include "support/capture.h"

namespace obj_loader_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using vantle::test::captureStdout;
using vantle::test::TempDir;

namespace {

// The two materials give their opacity in opposite ways: "d" is the opacity itself, while "Tr" is
// transparency, so 0.25 has to be read as 1 - 0.25 = 0.75.
const char* MTL = R"(# two materials
newmtl stone
Ka 0.1 0.2 0.3
Kd 0.5 0.5 0.5
Ks 1 1 1
d 0.5
Ni 1.45
illum 2
map_Kd textures/stone.png
newmtl glass
Tr 0.25
)";

// The first face comes before any usemtl and so belongs to the group without a name. The faces
// after it cover a quad, a material the MTL text does not define, corners without UVs, and indexes
// counted from the end.
const char* OBJ = R"(mtllib mats.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
vt 1.25 -0.25
vt 1.0 0.0
vt 0.5 0.5
vn 0 0 1
f 1/1/1 2/2/1 3/3/1
usemtl stone
f 1/1/1 2/2/1 3/3/1 4/3/1
usemtl nosuchmaterial
f 4//1 3//1 2//1
usemtl glass
f -1/-1 -2/-2 -3/-3
)";

// Passing nullopt finds the group of faces that have no material. The result points into the
// groups given, so they must outlive it, and it is null when no group has that name.
const ObjGroup* group(const ObjGroups& g, const std::optional<std::string>& name) {
  for (const auto& [n, grp] : g)
    if (n == name) return &grp;
  return nullptr;
}

}  // namespace

TEST(Mtl, ReadsMaterialsInOrder) {
  TempDir dir;
  dir.write("mats.mtl", MTL);
  auto mats = loadMtl(dir.path(), "mats.mtl");
  ASSERT_EQ(mats.size(), 2u);
  EXPECT_EQ(mats[0].name, "stone");
  EXPECT_EQ(mats[0].file_name, "mats.mtl");
  EXPECT_EQ(mats[0].ambient, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(mats[0].specular, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(mats[0].opacity, 0.5);
  EXPECT_EQ(mats[0].refraction_index, 1.45);
  EXPECT_EQ(mats[0].illumination_mode, 2);
  // The texture path is taken relative to the folder of the MTL file.
  EXPECT_EQ(mats[0].texture_file_path, dir.path() + "/textures/stone.png");
  EXPECT_EQ(mats[1].opacity, 0.75);
  EXPECT_FALSE(mats[1].texture_file_path);
}

TEST(Obj, GroupsTrianglesByMaterial) {
  TempDir dir;
  dir.write("mats.mtl", MTL);
  std::string path = dir.write("m.obj", OBJ);
  ObjGroups g = loadObjFull(path);
  const ObjGroup* none = group(g, std::nullopt);
  const ObjGroup* stone = group(g, "stone");
  const ObjGroup* glass = group(g, "glass");
  // All three pointers are used below, so a missing group must end the test here.
  ASSERT_TRUE(none && stone && glass);
  ASSERT_TRUE(stone->material);
  EXPECT_EQ(stone->material->diffuse, (std::vector<double>{0.5, 0.5, 0.5}));

  // The quad splits into corners 1, 2, 3 and 1, 3, 4; the unknown material keeps "stone" current.
  ASSERT_EQ(stone->faces.size(), 3u);
  EXPECT_TRUE(stone->had_quads);
  EXPECT_FALSE(none->had_quads);
  EXPECT_EQ(stone->faces[0], (std::array<std::string, 3>{"1/1/1", "2/2/1", "3/3/1"}));
  EXPECT_EQ(stone->faces[1], (std::array<std::string, 3>{"1/1/1", "3/3/1", "4/3/1"}));
  EXPECT_EQ(stone->faces[2], (std::array<std::string, 3>{"4//1", "3//1", "2//1"}));

  // Positions, UVs (clamped: 1.25, -0.25 -> 0.25, 0.75; 1.0 stays), normals.
  ASSERT_EQ(none->output_verts.size(), 3u);
  // A row holds three position numbers, two for the UV and three for the normal.
  EXPECT_EQ(none->output_verts[0], (std::vector<double>{0, 0, 0, 0.25, 0.75, 0, 0, 1}));
  EXPECT_EQ(none->output_verts[1], (std::vector<double>{1, 0, 0, 1.0, 0.0, 0, 0, 1}));
  // A vertex without UV keeps its width with zeros.
  EXPECT_EQ(stone->output_verts[6], (std::vector<double>{0, 1, 0, 0, 0, 0, 0, 1}));
  // Negative indexes count back from the last one defined.
  EXPECT_EQ(glass->output_verts[0], (std::vector<double>{0, 1, 0, 0.5, 0.5, 0, 0, 0}));
}

TEST(Obj, OptionsChangeOrderMaterialsAndClamping) {
  TempDir dir;
  dir.write("mats.mtl", MTL);
  std::string path = dir.write("m.obj", OBJ);
  // The order also chooses the parts: normals are not listed, so a row has 2 + 3 = 5 numbers and
  // starts with the UV.
  ObjGroups g = loadObjFull(path, {.vert_order = {ObjPart::Uvs, ObjPart::Positions}, .no_materials = true,
                                   .clamp_uvs = false});
  ASSERT_EQ(g.size(), 1u);
  EXPECT_FALSE(g[0].first);
  // One single triangle, two from the quad and one from each of the last two faces make 5.
  EXPECT_EQ(g[0].second.faces.size(), 5u);  // every face, materials ignored
  EXPECT_EQ(g[0].second.output_verts[0], (std::vector<double>{1.25, -0.25, 0, 0, 0}));
}

TEST(Obj, BadFilesNameFileAndLine) {
  TempDir dir;
  struct Case {
    std::string text, expect;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0", "line 2: 'v' needs 3 numbers"},
      {"v 0 0 0\nv 1 x 0\n", "line 2: 'x' is not a number"},
      {"v 0 0 0\nf 1 2\n", "line 2: a face needs at least 3 vertices"},
      {"v 0 0 0\nf 1 2 3\n", "line 2: face refers to position 2 but 1 are defined"},
      {"v 0 0 0\nvt 0 0\nf 1/1 1/2 1/1\n", "line 3: face refers to UV 2 but 1 are defined"},
      {"v 0 0 0\nf 0 1 1\n", "face refers to position 0"},
      {"mtllib missing.mtl\n", "could not be opened"},
  };
  for (const Case& c : cases) {
    std::string path = dir.write("bad.obj", c.text);
    try {
      loadObjFull(path);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ObjFileError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.expect), std::string::npos) << what;
      // The cases whose expected text starts with a line number must also name the file. The
      // others are checked for their text alone.
      if (c.expect.rfind("line", 0) == 0) {
        EXPECT_NE(what.find(path), std::string::npos) << what;
      }
    }
  }
}

TEST(Obj, SimpleReader) {
  TempDir dir;
  std::string path = dir.write("s.obj",
                               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt -0.25 0.5\nvn 0 1 0\nusemtl a\n"
                               "f 1/1/1 2/1/1 3/1/1 4/1/1\nusemtl b\nf 1/1/1 2/1/1 3/1/1\no polygon1\nf 9/9/9 9/9/9 9/9/9\n");
  SimpleObj flat = loadObj(path);
  ASSERT_EQ(flat.vertices.size(), 1u);
  // This reader keeps a quad as four corners and does not split it, so there are 7 rows of 5
  // numbers. The face after "o polygon1" refers to vertices that do not exist, so reading it would
  // not go unnoticed.
  EXPECT_EQ(flat.vertices[0].size(), 7u * 5u);  // 4 + 3 face vertices, nothing after "o polygon1"
  EXPECT_EQ(flat.vertices[0][3], 0.75);         // negative UV got 1 added
  EXPECT_EQ(flat.material, "b");
  EXPECT_TRUE(flat.first_face_quad);
  // With these options each material gets its own list and the rows carry normals. The second list
  // is the triangle of "b", 3 rows of 8 numbers, and index 6 is the y of the normal after 3 + 2
  // numbers and its x.
  SimpleObj split = loadObj(path, false, true, true);
  ASSERT_EQ(split.vertices.size(), 2u);
  EXPECT_EQ(split.vertices[1].size(), 3u * 8u);
  EXPECT_EQ(split.vertices[1][6], 1.0);  // normal y
}

TEST(Obj, Load3ob) {
  TempDir dir;
  // The blank line adds no row, and rows may differ in length.
  auto rows = load3ob(dir.write("a.3ob", "1 2.5 -3\n\n4\n"));
  EXPECT_EQ(rows, (std::vector<std::vector<double>>{{1, 2.5, -3}, {4}}));

  struct Exit {
    int status;
  };
  ExitFn saved = processExit();
  // The reader ends the process on bad input. Throwing instead brings control back to the test
  // with the status, and the real exit function is put back afterwards.
  processExit() = [](int s) { throw Exit{s}; };
  std::string out;
  int status = -1;
  try {
    // The double space in the second line is what makes this file bad.
    out = captureStdout([&] { load3ob(dir.write("b.3ob", "1 2\n1  2\n")); });
  } catch (const Exit& e) {
    status = e.status;
  }
  processExit() = saved;
  EXPECT_EQ(status, 1);
}
}  // namespace obj_loader_test_file
