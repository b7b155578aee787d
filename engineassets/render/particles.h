// GPU particle effects: a fixed set of textured quads described by a data
// file. This holds the data-file reading, the per-particle values, the
// snippets and the simulation clock; drawing plugs in as a renderer.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "engineassets/async/async.h"
#include "engineassets/data/value.h"

namespace vantle {

class ParticleSystem;

// A particle data file that cannot be used; the text names the file.
class ParticleDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Floats per vertex and where each attribute sits in it.
constexpr int VERT_LEN = 21;
constexpr int V_XY = 0, V_UV = 2, V_BASEPOS = 4, V_SCALE = 6, V_VECTOR = 7, V_SETROT = 9, V_ROTPERSEC = 10,
              V_AGE = 11, V_MAXLIFETIME = 12, V_HIDDEN = 13, V_ALPHA = 14, V_COLOUR = 15, V_COLOUR_MODE = 19,
              V_INDEX = 20;
constexpr int PARTICLE_VERTS = 6;
// Unit-quad corners of a particle's two triangles.
inline constexpr std::array<std::array<int, 2>, 6> PARTICLE_CORNERS{
    {{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}}};

// One number of a setting: fixed, or drawn uniformly from a range.
struct ParticleNumber {
  double low = 0.0, high = 0.0;
  bool ranged = false;
  double draw(std::mt19937_64& rng, bool whole) const;
};

// A setting: one number, or a list of them (positions, vectors, colours).
struct ParticleSetting {
  std::string name;
  bool is_list = false;
  std::vector<ParticleNumber> parts;
};

class __attribute__((visibility("hidden"))) Particle : public std::enable_shared_from_this<Particle> {
 public:
  std::weak_ptr<ParticleSystem> system;
  int index = 0;
  std::array<double, 2> base_pos{0.0, 0.0};
  double start_scale = 1.0;
  double scale = 1.0;
  std::array<double, 2> vector{0.0, 0.0};
  double set_rotation = 0.0;
  double rotation_per_second = 0.0;
  std::array<double, 2> origin{0.5, 0.5};
  double width = 16.0, height = 16.0;
  double start_time = 0.0;
  double max_lifetime = 1.0;
  std::array<double, 4> uvs{0.0, 0.0, 0.0, 0.0};
  bool hidden = false;
  double alpha = 1.0;
  std::array<double, 4> colour_overlay{0.0, 0.0, 0.0, 0.0};
  double colour_overlay_mode = 0.0;
  pybind11::object on_update;  // compiled update snippet or None
  double age = 0.0;

  // Adds the step to the age and runs the update snippet.
  void update(double frame_delta = 1.0 / 60.0);
  // The particle's 6 vertices of VERT_LEN floats.
  std::vector<float> vertices() const;
  // Whether the vertex stage shows the particle at a system time.
  bool visibleAt(double time) const;
};

// Where drawing happens; the system tells it what changed.
class ParticleRenderer {
 public:
  virtual ~ParticleRenderer() = default;
  virtual void setVertices(const std::vector<float>& data) = 0;
  virtual void setFloat(const std::string& uniform, const std::vector<float>& values) = 0;
  virtual void draw() = 0;
  virtual void destroy() = 0;
};

struct ParticleSystemOptions {
  std::array<double, 3> position{0.0, 0.0, 0.0};
  double scale = 1.0;
  bool start_paused = false;
  std::optional<double> depth;
  async::AsyncValue on_complete;
  bool delete_on_complete = true;
};

class __attribute__((visibility("hidden"))) ParticleSystem : public std::enable_shared_from_this<ParticleSystem> {
 public:
  // Reads the file and makes the particles. The renderer, when given, gets
  // the vertex list and uniforms at once.
  static std::shared_ptr<ParticleSystem> create(pybind11::object parent, const std::string& file_path,
                                                ParticleSystemOptions opts = {},
                                                std::shared_ptr<ParticleRenderer> renderer = nullptr);
  ParticleSystem(const ParticleSystem&) = delete;
  ParticleSystem& operator=(const ParticleSystem&) = delete;

  pybind11::object parent;
  std::string file_path;
  std::array<double, 3> position{0.0, 0.0, 0.0};
  double scale = 1.0;
  bool paused = false;
  std::optional<double> depth;
  async::AsyncValue on_complete;
  bool delete_on_complete = true;
  bool deleted = false;
  double time = 0.0;
  double duration = 0.0;
  std::vector<std::shared_ptr<Particle>> particles;
  std::string on_create_particle_code, on_update_particle_code;
  pybind11::object on_create_particle, on_update_particle;  // compiled, or None
  std::array<int64_t, 2> image_split{1, 1};
  int64_t image_max_frames = 1;
  std::array<double, 2> image_frame_normalised{1.0, 1.0};
  std::string image_path;  // the sheet, beside the data file
  std::array<double, 2> particle_size{16.0, 16.0};
  std::vector<ParticleSetting> system_set_kwargs;
  std::vector<float> blank_vbo;
  std::shared_ptr<ParticleRenderer> renderer;
  // What the vertex list holds now.
  std::vector<float> vertex_data;
  std::vector<float> camera_matrix;

  void update(double frame_delta = 1.0 / 60.0);
  void draw();
  void pause() { paused = true; }
  void play() { paused = false; }
  void reset();
  void setPosition(const std::optional<std::array<double, 3>>& p = std::nullopt);
  void setScale(const std::optional<double>& s = std::nullopt);
  void setDepth(const std::optional<double>& d = std::nullopt);
  void setCameraMatrix(const std::vector<double>& m);
  std::array<double, 4> getParticleUV(int64_t frame_id) const;
  // source: the snippet's text for the error listing, when not one of the file's.
  void runParticleCode(Particle& particle, const pybind11::object& code, const std::string* source = nullptr);

  // Hands the renderer the current vertex list and every uniform.
  void attachRenderer(std::shared_ptr<ParticleRenderer> r);
  // Seeds the draws (tests make them repeatable).
  void seed(uint64_t s) { rng_.seed(s); }

 private:
  ParticleSystem() = default;
  void load();
  void applySettings(Particle& p);
  std::vector<float> allVertices() const;
  void pushVertices();
  void pushUniform(const std::string& name, const std::vector<float>& v);
  std::mt19937_64 rng_{std::random_device{}()};
  pybind11::dict snippet_names_ = pybind11::reinterpret_steal<pybind11::dict>(pybind11::handle());
};

// Compiles a snippet; a syntax error is reported and gives None.
pybind11::object compileParticleSnippet(const std::string& code);

}  // namespace vantle

namespace vantle {
// GLSL 120 sources of the particle program.
extern const char* const PARTICLE_VERTEX_SOURCE;
extern const char* const PARTICLE_FRAGMENT_SOURCE;

class AShader;

// Draws a particle system through one AShader, "ParticleSystem", with the
// sprite sheet on unit 0. Needs a current GL context.
class ParticleShader : public ParticleRenderer {
 public:
  // Loads the sheet from the system's image path.
  explicit ParticleShader(const ParticleSystem& system);
  std::shared_ptr<AShader> shader;
  void setVertices(const std::vector<float>& data) override;
  void setFloat(const std::string& uniform, const std::vector<float>& values) override;
  void draw() override;
  void destroy() override;
};
}  // namespace vantle
