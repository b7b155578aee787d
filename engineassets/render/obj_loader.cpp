/*
 * Turns Wavefront OBJ, MTL and 3OB text into lists of doubles. The full OBJ reader takes two
 * passes: the first gathers positions, UVs, normals and the face tokens of each group, the second
 * resolves the tokens and writes the vertices, so a face may name data defined further down. The
 * simple OBJ reader resolves as it goes, so its faces can use only what stands above them. Both,
 * and the MTL reader, convert numbers through LineError, which turns bad text into an exception
 * with file and line. The 3OB reader converts on its own and asks the process to exit on bad text.
 */
#include "engineassets/render/obj_loader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engineassets/globjects/util.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"

namespace fs = std::filesystem;

namespace vantle {

namespace {

std::vector<std::string> readLines(const std::string& path, const char* kind) {
  std::ifstream in(path);
  if (!in) throw ObjFileError(std::string(kind) + " file " + path + " could not be opened");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the newline, so a file with CRLF endings can leave a carriage return.
    // Names and paths are cut from the raw line up to its end and would otherwise carry it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Splits on runs of whitespace. A blank line gives an empty list, so callers must test for that
// before they read w[0].
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// A backward search from position 0 can match only at the start, so the rest of the string is not
// scanned.
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

class LineError {
 public:
  LineError(const std::string& kind, const std::string& path) : kind_(kind), path_(path) {}
  [[noreturn]] void fail(size_t line, const std::string& what) const {
    throw ObjFileError(kind_ + " file " + path_ + " line " + std::to_string(line) + ": " + what);
  }
  double number(const std::string& text, size_t line) const {
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number fail.
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "1.5x" fails. Empty text needs its own test: strtod stops
    // at once on the terminator, which would otherwise pass as 0.
    if (text.empty() || *end != '\0' || errno == ERANGE) fail(line, "'" + text + "' is not a number");
    return d;
  }
  // The numbers after the keyword; at least `least` of them.
  std::vector<double> numbers(const std::vector<std::string>& w, size_t least, size_t line) const {
    // Needs a keyword in w[0]. With an empty list, size() - 1 would wrap to a huge value and the
    // check would pass.
    if (w.size() - 1 < least)
      fail(line, "'" + w[0] + "' needs " + std::to_string(least) + " numbers, found " + std::to_string(w.size() - 1));
    std::vector<double> out;
    // Words beyond the required ones are converted too, so "v 0 0 0 x" fails although only three
    // numbers are used.
    for (size_t i = 1; i < w.size(); ++i) out.push_back(number(w[i], line));
    return out;
  }

 private:
  std::string kind_, path_;
};

// Wraps values outside 0 to 1 rather than cutting them off, so 1.25 becomes 0.25. Exactly 1.0 is
// returned as it is, because a modulo would turn it into 0 and move the far edge of a texture onto
// the near one.
double clampUv(double c) {
  if (c >= 0.0 && c <= 1.0) return c;
  return floorMod(c, 1.0);
}

// The line number travels with the tokens because they are resolved after the whole file is read,
// when an error must still name the line of the face.
struct FaceRef {
  std::array<std::string, 3> tokens;
  size_t line;
};

}  // namespace

// Each "newmtl" starts an entry, and the property lines after it fill the last entry. Unknown
// keywords are skipped, and a repeated property overwrites the earlier value.
std::vector<MtlMaterial> loadMtl(const std::string& directory, const std::string& file_name) {
  std::string path = (fs::path(directory) / file_name).string();
  LineError err("MTL", path);
  std::vector<MtlMaterial> out;
  std::vector<std::string> lines = readLines(path, "MTL");
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    size_t ln = n + 1;
    if (w[0] == "newmtl") {
      MtlMaterial m;
      // Cutting the name from the raw line keeps blanks inside it: "newmtl red metal" gives "red
      // metal", where w[1] alone would give "red".
      m.name = w.size() > 1 ? line.substr(line.find(w[1])) : "";
      m.file_name = file_name;
      out.push_back(std::move(m));
      continue;
    }
    // A property before any material has nothing to apply to.
    if (out.empty()) continue;
    MtlMaterial& m = out.back();
    if (w[0] == "map_Kd") {
      std::string rest = line.substr(line.find("map_Kd") + 6);
      // With nothing but blanks left, find_first_not_of returns npos and the erase empties the
      // string, so the path below is just the directory. An absolute path replaces the directory,
      // as the path operator does.
      rest.erase(0, rest.find_first_not_of(" \t"));
      m.texture_file_path = (fs::path(directory) / rest).string();
    } else if (w[0].size() >= 2 && w[0][0] == 'K') {
      // Other keywords with a K, such as "Ke", are checked for numbers as well, and their values
      // are then dropped.
      std::vector<double> v = err.numbers(w, 1, ln);
      if (w[0][1] == 'a') m.ambient = v;
      else if (w[0][1] == 'd') m.diffuse = v;
      else if (w[0][1] == 's') m.specular = v;
    } else if (w[0] == "d") {
      m.opacity = err.numbers(w, 1, ln)[0];
    } else if (w[0] == "Tr") {
      // "Tr" is the reverse of "d": "Tr 0.25" gives an opacity of 0.75. If a material has both,
      // the later line wins.
      m.opacity = 1.0 - err.numbers(w, 1, ln)[0];
    } else if (w[0] == "Ni") {
      m.refraction_index = err.numbers(w, 1, ln)[0];
    } else if (w[0] == "illum") {
      m.illumination_mode = long(err.numbers(w, 1, ln)[0]);
    }
  }
  return out;
}

ObjGroups loadObjFull(const std::string& file_path, const ObjFullOptions& opts) {
  LineError err("OBJ", file_path);
  std::vector<std::string> lines = readLines(file_path, "OBJ");
  std::string dir = fs::path(file_path).parent_path().string();
  std::vector<std::array<double, 3>> positions, normals;
  std::vector<std::array<double, 2>> uvs;
  ObjGroups groups;
  // Runs parallel to groups: whatever adds to one must add to the other, or the second pass would
  // pair a group with the wrong faces or read past the end.
  std::vector<std::vector<FaceRef>> refs;  // per group, for the resolution pass
  // An index rather than a pointer, because groups can reallocate when it grows.
  std::optional<size_t> current;
  // An empty optional equals another empty one, so the same search also finds the group without a
  // name.
  auto groupFor = [&](const std::optional<std::string>& name) -> std::optional<size_t> {
    for (size_t i = 0; i < groups.size(); ++i)
      if (groups[i].first == name) return i;
    return std::nullopt;
  };

  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    size_t ln = n + 1;
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "mtllib" && !opts.no_materials) {
      if (w.size() < 2) err.fail(ln, "'mtllib' needs a file name");
      for (MtlMaterial& m : loadMtl(dir, line.substr(line.find(w[1])))) {
        // Copied before m is moved into the group, since the name in m can't be relied on after
        // that.
        std::string name = m.name;
        // The first material of a name wins; a later one, in this library or another, is dropped.
        // Each kept material gets a group at once, so the result can hold groups without faces.
        if (groupFor(name)) continue;
        ObjGroup g;
        g.material = std::move(m);
        groups.emplace_back(name, std::move(g));
        refs.emplace_back();
      }
    } else if (w[0] == "usemtl" && !opts.no_materials) {
      // A name that matches no group leaves current as it was, and the faces that follow stay in
      // the group before.
      if (w.size() >= 2)
        if (auto g = groupFor(line.substr(line.find(w[1])))) current = g;
    } else if (w[0] == "v") {
      auto v = err.numbers(w, 3, ln);
      positions.push_back({v[0], v[1], v[2]});
    } else if (w[0] == "vt") {
      auto v = err.numbers(w, 2, ln);
      if (opts.clamp_uvs) v[0] = clampUv(v[0]), v[1] = clampUv(v[1]);
      uvs.push_back({v[0], v[1]});
    } else if (w[0] == "vn") {
      auto v = err.numbers(w, 3, ln);
      normals.push_back({v[0], v[1], v[2]});
    } else if (w[0] == "f") {
      if (w.size() < 4) err.fail(ln, "a face needs at least 3 vertices");
      // Faces ahead of any matched "usemtl" share one nameless group, made at the first such face.
      // With no_materials set, "usemtl" is skipped, so all faces land there.
      if (!current) {
        current = groupFor(std::nullopt);
        if (!current) {
          groups.emplace_back(std::nullopt, ObjGroup{});
          refs.emplace_back();
          current = groups.size() - 1;
        }
      }
      ObjGroup& g = groups[*current].second;
      std::array<std::string, 3> tri{w[1], w[2], w[3]};
      g.faces.push_back(tri);
      refs[*current].push_back({tri, ln});
      // A quad is cut along the diagonal from its first to its third corner: corners 1 2 3 4
      // become the triangles 1 2 3 and 1 3 4, which keeps the winding.
      if (w.size() == 5) {
        std::array<std::string, 3> second{w[1], w[3], w[4]};
        g.faces.push_back(second);
        refs[*current].push_back({second, ln});
        g.had_quads = true;
      }
    }
  }

  // An index is 1-based; a negative one counts back from the last defined so far.
  auto resolve = [&](const std::string& text, size_t count, const char* what, size_t ln) -> std::optional<size_t> {
    // An empty part, such as the middle of "3//5", means the value was not given. The caller
    // refuses that for a position and writes zeros for a UV or normal.
    if (text.empty()) return std::nullopt;
    double d = err.number(text, ln);
    long idx = long(d);
    // The number was read as a double, so an index like "2.5" shows up here as a value that does
    // not survive the trip through long.
    if (double(idx) != d) err.fail(ln, std::string("bad ") + what + " index '" + text + "'");
    long at = idx < 0 ? long(count) + idx : idx - 1;
    // With 8 positions defined, "8" resolves to 7, while "9" and "0" fail.
    if (idx == 0 || at < 0 || size_t(at) >= count)
      err.fail(ln, std::string("face refers to ") + what + " " + text + " but " + std::to_string(count) +
                       " are defined");
    return size_t(at);
  };

  for (size_t gi = 0; gi < groups.size(); ++gi) {
    ObjGroup& g = groups[gi].second;
    for (const FaceRef& f : refs[gi]) {
      for (const std::string& token : f.tokens) {
        std::array<std::string, 3> parts;
        size_t start = 0;
        // Cuts the token at the slashes and stops when none is left, so later parts stay empty:
        // "7/2" gives "7", "2" and "", and "7//3" gives "7", "" and "3".
        for (int k = 0; k < 3; ++k) {
          size_t slash = token.find('/', start);
          parts[size_t(k)] = token.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
          if (slash == std::string::npos) break;
          start = slash + 1;
        }
        auto p = resolve(parts[0], positions.size(), "position", f.line);
        if (!p) err.fail(f.line, "face vertex '" + token + "' has no position");
        auto t = resolve(parts[1], uvs.size(), "UV", f.line);
        auto nn = resolve(parts[2], normals.size(), "normal", f.line);
        std::vector<double> out;
        // vert_order alone sets the layout and width of a vertex. The default gives 3 + 2 + 3 = 8
        // doubles, and leaving out the normals gives 5.
        for (ObjPart part : opts.vert_order) {
          // A missing UV or normal is written as zeros so every vertex keeps its width.
          if (part == ObjPart::Positions) out.insert(out.end(), positions[*p].begin(), positions[*p].end());
          else if (part == ObjPart::Uvs) {
            std::array<double, 2> uv = t ? uvs[*t] : std::array<double, 2>{0, 0};
            out.insert(out.end(), uv.begin(), uv.end());
          } else {
            std::array<double, 3> nv = nn ? normals[*nn] : std::array<double, 3>{0, 0, 0};
            out.insert(out.end(), nv.begin(), nv.end());
          }
        }
        g.output_verts.push_back(std::move(out));
      }
    }
  }

  // Both material keywords were skipped, so only the nameless group can exist: the result has one
  // entry, or none if the file has no faces.
  if (opts.no_materials) {
    ObjGroups only;
    for (auto& e : groups)
      if (!e.first) only.push_back(std::move(e));
    return only;
  }
  return groups;
}

SimpleObj loadObj(const std::string& filename, bool is_rock, bool include_normals, bool split_faces) {
  LineError err("OBJ", filename);
  std::vector<std::string> lines = readLines(filename, "OBJ");
  std::vector<std::array<double, 3>> positions, normals;
  std::vector<std::array<double, 2>> uvs;
  SimpleObj out;
  bool first_face = true;
  // The flat list must exist before the first face is appended to vertices[0]. A file without
  // faces therefore gives one empty list here, but no lists at all with split_faces.
  if (!split_faces) out.vertices.emplace_back();
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    size_t ln = n + 1;
    // Ends the reading, not just this object. The test is a prefix match on the raw line, so "o
    // polygon10" stops it too.
    if (startsWith(line, "o polygon1")) break;
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "v") {
      auto v = err.numbers(w, 3, ln);
      positions.push_back({v[0], v[1], v[2]});
    } else if (w[0] == "vt") {
      auto v = err.numbers(w, 2, ln);
      // A negative coordinate moves up by one, so -0.25 becomes 0.75. Values above 1 are kept,
      // unlike in loadObjFull with clamp_uvs.
      for (int k = 0; k < 2; ++k)
        if (v[size_t(k)] < 0) v[size_t(k)] += 1.0;
      uvs.push_back({v[0], v[1]});
    } else if (w[0] == "vn") {
      auto v = err.numbers(w, 3, ln);
      normals.push_back({v[0], v[1], v[2]});
    } else if (w[0] == "usemtl") {
      if (w.size() >= 2) out.material = line.substr(line.find(w[1]));
    } else if (w[0] == "f") {
      if (w.size() < 4) err.fail(ln, "a face needs at least 3 vertices");
      if (first_face) out.first_face_quad = w.size() == 5;
      first_face = false;
      std::vector<double> face;
      for (size_t i = 1; i < w.size(); ++i) {
        // Parts absent from the token stay 0, which pick refuses. A corner must therefore have a
        // position and a UV, while a missing normal matters only with include_normals.
        std::array<long, 3> idx{0, 0, 0};
        std::istringstream tok(w[i]);
        std::string part;
        for (int k = 0; k < 3 && std::getline(tok, part, '/'); ++k)
          idx[size_t(k)] = part.empty() ? 0 : long(err.number(part, ln));
        auto pick = [&](long i1, size_t count, const char* what) -> size_t {
          // The count is what has been read so far, so a face can't refer to a later line. Indices
          // start at 1, and zero or negative ones fail.
          if (i1 < 1 || size_t(i1) > count)
            err.fail(ln, std::string("face refers to ") + what + " " + std::to_string(i1) + " but " +
                             std::to_string(count) + " are defined");
          return size_t(i1 - 1);
        };
        const auto& p = positions[pick(idx[0], positions.size(), "position")];
        const auto& t = uvs[pick(idx[1], uvs.size(), "UV")];
        // Each corner adds 5 doubles, or 8 with normals. Faces are not cut into triangles, so a
        // quad without normals adds 20.
        face.insert(face.end(), p.begin(), p.end());
        face.insert(face.end(), t.begin(), t.end());
        if (include_normals) {
          const auto& nv = normals[pick(idx[2], normals.size(), "normal")];
          face.insert(face.end(), nv.begin(), nv.end());
        }
      }
      if (split_faces) out.vertices.push_back(std::move(face));
      else out.vertices[0].insert(out.vertices[0].end(), face.begin(), face.end());
    }
  }
  (void)is_rock;  // the caller decides which parts of the result it wants
  return out;
}

std::vector<std::vector<double>> load3ob(const std::string& filename) {
  std::vector<std::string> lines = readLines(filename, "3OB");
  std::vector<std::vector<double>> out;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at every single blank, so "1  2" with two blanks yields an empty part in the middle,
    // which then fails the conversion.
    while (true) {
      size_t sp = line.find(' ', start);
      parts.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    std::vector<double> row;
    for (const std::string& p : parts) {
      char* end = nullptr;
      double d = std::strtod(p.c_str(), &end);
      if (p.empty() || *end != '\0') {
        std::vector<std::string> msg{"COULD NOT CONVERT:"};
        msg.insert(msg.end(), parts.begin(), parts.end());
        G().errorParts(msg);
        // The throw below covers an exit handler that returns; without it the loop would store the
        // failed value and carry on.
        processExit()(1);
        throw ObjFileError("3OB file " + filename + ": could not convert '" + line + "'");
      }
      row.push_back(d);
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace vantle
