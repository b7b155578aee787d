// Writes seed files for the compiled map fuzz target into the given folder:
// the sample map of the reader tests and a few variations of it.
#include <fstream>
#include <string>

#include "support/velcm_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  using namespace vantle;
  auto m = test::sampleMap();
  write("sample.velcm", test::buildVelcm(m).bytes);
  test::BuildOpts pad;
  for (auto& p : pad.padding) p = "pad";
  pad.extra_header_entries = 1;
  write("padded.velcm", test::buildVelcm(m, pad).bytes);
  auto small = m;
  small.terrain.variations = {"default"};
  small.terrain.reflection_planes = {{}};
  small.terrain.textures.resize(1);
  small.sprites.entities.resize(1);
  small.sprites.translucent_slots = 0;
  small.props.addresses.clear();
  small.props.chunks[1].double_transl.clear();
  write("small.velcm", test::buildVelcm(small).bytes);
  auto empty = small;
  empty.terrain.chunks.clear();
  empty.props.chunks.clear();
  empty.navigation = {};
  empty.sprites = {};
  empty.scripts = {};
  empty.meta.linked_maps.clear();
  write("empty.velcm", test::buildVelcm(empty).bytes);
  return 0;
}
