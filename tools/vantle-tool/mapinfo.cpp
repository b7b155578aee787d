// vantle-tool mapinfo FILE.velcm
//
// Prints a compiled map's contents as one JSON object with the keys header,
// meta, terrain, navigation, props, scripts and sprites. Values are as read
// from the file (map-local); textures and atlases are given as the MD5 hex
// digest of their bytes. Texts that are not UTF-8 (raw mesh keys) print with
// U+FFFD in place of the bad bytes. A file that does not read prints the
// reason, with the section and byte offset, on standard error and exits 1;
// wrong arguments exit 2.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engineassets/data/md5.h"
#include "plugins/overworld25/mapformat/velcm.h"
#include "tools/vantle-tool/tool.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace vantle::overworld25;

// Vectors print as bare three-element lists. Json::array states the list form outright, since
// nlohmann turns a brace list whose elements are all text-led pairs into an object.
Json vec(const Vec3d& v) { return Json::array({v[0], v[1], v[2]}); }

Json meta(const VelcmMeta& m) {
  Json linked = Json::array();
  // Each link is a positional triple of id, position and rotation, so a reader of the output must
  // go by index here and not by key.
  for (const auto& l : m.linked_maps) linked.push_back(Json::array({l.id, vec(l.position), vec(l.rotation)}));
  return Json{{"compile_version", m.compile_version}, {"id", m.id},
              {"display_name", m.display_name},       {"show_name", m.show_name},
              {"show_name_style", m.show_name_style}, {"linked_maps", linked}};
}

// Vertices appear only as the counts stored with each chunk. The variation names drive the second
// half, where they become the keys of two objects.
Json terrain(const VelcmTerrain& t) {
  Json chunks = Json::array();
  for (const auto& c : t.chunks) {
    Json bounds = Json::array();
    for (const auto& b : c.bounds) bounds.push_back(vec(b));
    chunks.push_back(Json{{"centre", vec(c.centre)},
                          {"bounds", bounds},
                          {"opaque_vertices", c.opaque_vertices},
                          {"translucent_vertices", c.translucent_vertices}});
  }
  Json planes = Json::object(), textures = Json::object();
  // variations, reflection_planes and textures are parallel lists: entry i of each belongs to the
  // same variation. The loop is bounded by variations alone, so the other two must be at least as
  // long. Were a name to occur twice, the later entry would replace the earlier one in both
  // objects, while the variations list would still show both.
  for (size_t i = 0; i < t.variations.size(); ++i) {
    planes[t.variations[i]] = t.reflection_planes[i];
    textures[t.variations[i]] =
        Json{{"tileset_md5", vantle::md5Hex(t.textures[i].tileset)}, {"fx_md5", vantle::md5Hex(t.textures[i].fx)}};
  }
  return Json{{"chunks", chunks},
              {"texture_width_in_tiles", t.textureWidthInTiles()},
              {"static_texture_width", t.staticTextureWidth()},
              {"tile_animation_max", t.tile_animation_max},
              {"variations", t.variations},
              {"reflection_planes", planes},
              {"textures", textures}};
}

// Splits the navmeshes into two views: "navmeshes" maps each mesh key to its node keys in order,
// and "nodes" is one flat object holding the details. Node keys therefore share one namespace
// across meshes. If two meshes held a node with the same key, both would list it, but "nodes"
// would keep only the details read last.
Json navigation(const VelcmNavigation& n) {
  Json audio = Json::array();
  for (const auto& a : n.audio_files) audio.push_back(Json::array({a.folder, a.file}));
  Json meshes = Json::object(), nodes = Json::object();
  for (const auto& m : n.navmeshes) {
    Json keys = Json::array();
    for (const auto& nd : m.nodes) {
      keys.push_back(nd.key);
      Json neighbours = Json::array();
      // An absent neighbour becomes null instead of being skipped, so the others keep their index
      // in the list. The parentheses matter: Json{*nb} would build a one-element list around the
      // key.
      for (const auto& nb : nd.neighbours) neighbours.push_back(nb ? Json(*nb) : Json(nullptr));
      nodes[nd.key] = Json{{"chunk_id", nd.chunk_id},     {"position", vec(nd.position)},
                           {"orientation", nd.orientation}, {"neighbours", neighbours},
                           {"sloped", nd.sloped},         {"triggers", nd.triggers}};
    }
    meshes[m.key] = keys;
  }
  // The argument is plain nlohmann::json while the output is ordered_json, a different type, so
  // the value crosses over as text and is parsed again. Plain json keeps its keys sorted, so these
  // objects print alphabetically, unlike the rest of the output. Null becomes {}, which lets a
  // reader of the output expect an object in either case.
  auto obj = [](const nlohmann::json& j) { return j.is_null() ? Json::object() : Json::parse(j.dump()); };
  return Json{{"triggers", obj(n.triggers)}, {"trigger_instances", obj(n.trigger_instances)},
              {"audio_files", audio},        {"navmeshes", meshes},
              {"nodes", nodes}};
}

Json props(const VelcmProps& p) {
  Json chunks = Json::array();
  // The vertex lists are flat runs of numbers with PROP_VALUES_PER_VERTEX of them to a vertex, so
  // dividing the length gives the vertex count. The numbers themselves are not printed.
  auto count = [](const std::vector<double>& v) { return v.size() / PROP_VALUES_PER_VERTEX; };
  for (const auto& c : p.chunks)
    chunks.push_back(Json{{"single_opaque", count(c.single_opaque)},
                          {"double_opaque", count(c.double_opaque)},
                          {"single_transl", count(c.single_transl)},
                          {"double_transl", count(c.double_transl)}});
  Json addresses = Json::object();
  for (const auto& a : p.addresses) {
    // Several addresses may carry one name, so a name maps to a list. The list is started on first
    // sight only; resetting it each time would lose the earlier addresses.
    if (!addresses.contains(a.name)) addresses[a.name] = Json::array();
    addresses[a.name].push_back(Json{{"node_key", a.node_key},
                                     {"prop_chunk", a.prop_chunk},
                                     {"single_sided", a.single_sided},
                                     {"translucent", a.translucent},
                                     {"vbo_offset", a.vbo_offset},
                                     {"vert_count", a.vert_count}});
  }
  return Json{{"texture_side", p.texture_side},
              {"diffuse_md5", vantle::md5Hex(p.diffuse)},
              {"light_md5", vantle::md5Hex(p.light)},
              {"chunks", chunks},
              {"addresses", addresses}};
}

Json scripts(const VelcmScripts& s) {
  Json out = Json::object();
  // The event name is the key, so an event can hold one text in the output; if it came twice, the
  // later text would stand.
  for (const auto& [ev, text] : s.scripts) out[ev] = text;
  return out;
}

// Sprite textures are keyed by sprite_id, and an entity's own sprite_id is the key to look up
// there. Entities stay a list, which keeps their order and lets several use one sprite.
Json sprites(const VelcmSprites& s) {
  Json textures = Json::object();
  for (const auto& t : s.sprite_textures)
    textures[t.sprite_id] = Json{{"u", t.u},
                                 {"v", t.v},
                                 {"ts", t.ts},
                                 {"w", t.w},
                                 {"h", t.h},
                                 {"canvas_w", t.canvas_w},
                                 {"canvas_h", t.canvas_h},
                                 {"canvas_nrm_w", t.canvas_nrm_w},
                                 {"canvas_nrm_h", t.canvas_nrm_h}};
  Json entities = Json::array();
  for (const auto& e : s.entities) {
    Json scr = Json::object();
    for (const auto& [ev, text] : e.scripts) scr[ev] = text;
    // An entity without a spawn condition prints null for it, so the key is present for every
    // entity.
    entities.push_back(Json{{"unique", e.unique},
                            {"name", e.name},
                            {"node_key", e.node_key},
                            {"blocks_node", e.blocks_node},
                            {"travel_time", e.travel_time},
                            {"shadow_size", e.shadow_size},
                            {"start_world_offset", vec(e.start_world_offset)},
                            {"spawn_event", e.spawn_event},
                            {"spawn_condition", e.spawn_condition ? Json(*e.spawn_condition) : Json(nullptr)},
                            {"scripts", scr},
                            {"sprite_id", e.sprite_id},
                            {"orientation", e.orientation},
                            {"start_facing", e.start_facing},
                            {"screen_adjustment", e.screen_adjustment},
                            {"start_animation", e.start_animation},
                            {"despawn_after_cycles", e.despawn_after_cycles},
                            {"default_idle_animation", e.default_idle_animation},
                            {"default_travel_animation", e.default_travel_animation}});
  }
  return Json{{"opaque_slots", s.opaque_slots},
              {"translucent_slots", s.translucent_slots},
              {"shadow_slots", s.shadow_slots},
              {"atlas_side", s.atlas_side},
              {"diffuse_md5", vantle::md5Hex(s.diffuse_atlas)},
              {"lit_md5", vantle::md5Hex(s.lit_atlas)},
              {"sprite_textures", textures},
              {"entities", entities}};
}

// Reads the whole file into memory, lets readVelcm take it apart, and builds the complete JSON
// before printing. A map that does not read therefore leaves standard output empty.
int mapinfo(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: vantle-tool mapinfo FILE.velcm\n");
    return 2;
  }
  const std::string& path = args[0];
  // Binary mode keeps the bytes untouched on systems that translate line ends, which the byte
  // offsets in the reader's messages depend on.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "%s: file section, byte 0: cannot open the file\n", path.c_str());
    return 1;
  }
  std::stringstream ss;
  // For an empty file this insertion sets the stream's failbit, yet str() still gives an empty
  // text, so it is readVelcm that decides what to say about it.
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  try {
    const CompiledMapData d = readVelcm(bytes, path);
    // ordered_json prints keys in the order they are inserted, so the order written here is the
    // order of the output.
    Json out = Json{{"header", d.header.section_lengths},
                    {"meta", meta(d.meta)},
                    {"terrain", terrain(d.terrain)},
                    {"navigation", navigation(d.navigation)},
                    {"props", props(d.props)},
                    {"scripts", scripts(d.scripts)},
                    {"sprites", sprites(d.sprites)}};
    // The replace handler is what puts U+FFFD in place of bad bytes. The default handler would
    // throw a JSON type error, which the catch below does not take, as it handles VelcmError
    // alone.
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } catch (const VelcmError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

// Constructing this object at program start registers the command, so the file only has to be
// linked in.
vantle::tool::Command cmd("mapinfo", "print a compiled map (.velcm) as JSON", &mapinfo);

}  // namespace
