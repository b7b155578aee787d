// Readers for Wavefront OBJ geometry and MTL material files, grouping
// triangles by material. Bad lines raise ObjFileError naming file and line.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

class ObjFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MtlMaterial {
  std::string name;
  std::string file_name;
  std::vector<double> ambient, diffuse, specular;
  std::optional<double> opacity;
  std::optional<double> refraction_index;
  std::optional<long> illumination_mode;
  std::optional<std::string> texture_file_path;
};

struct ObjGroup {
  std::optional<MtlMaterial> material;
  // Triangles of face vertex tokens ("position/uv/normal", 1-based).
  std::vector<std::array<std::string, 3>> faces;
  bool had_quads = false;
  // One list of floats per face vertex, in the vert_order.
  std::vector<std::vector<double>> output_verts;
};

enum class ObjPart { Positions, Uvs, Normals };

struct ObjFullOptions {
  std::vector<ObjPart> vert_order{ObjPart::Positions, ObjPart::Uvs, ObjPart::Normals};
  bool no_materials = false;
  bool clamp_uvs = true;
};

// Material name (nothing for faces without one) to its group, in the order groups started.
using ObjGroups = std::vector<std::pair<std::optional<std::string>, ObjGroup>>;

ObjGroups loadObjFull(const std::string& file_path, const ObjFullOptions& opts = {});
std::vector<MtlMaterial> loadMtl(const std::string& directory, const std::string& file_name);

struct SimpleObj {
  std::vector<std::vector<double>> vertices;  // per face when split_faces, else one flat list
  std::optional<std::string> material;         // the last usemtl name
  bool first_face_quad = false;
};
SimpleObj loadObj(const std::string& filename, bool is_rock = false, bool include_normals = false,
                  bool split_faces = false);

// Each non-empty line as floats separated by single blanks; a line that does
// not convert writes "COULD NOT CONVERT:" and ends the process with status 1.
std::vector<std::vector<double>> load3ob(const std::string& filename);

}  // namespace vantle
