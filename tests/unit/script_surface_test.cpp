// Engine surface that scripts reach through `import vantle`: running async
// follow-ups, the camera's follow-mode tweens, particle vertex constants and
// snippets, models built from data with script shader hooks, and music
// pieces played from their description files.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/data/velson.h"
#include "support/capture.h"
#include "unit/audio_support.h"

namespace py = pybind11;

namespace vantle {
namespace {

// Drives the engine through Python, as a game script would, and checks the outcome from C++. The
// helper runs a script with a single table as globals and locals, and the assertions read the
// names left there, often as a repr so that types and order count too. Timed behaviour advances by
// calls to updateAsync(), each one frame of 1/60 second, so durations are written as fractions of
// 60. Inputs such as folders or an audio handler are put into the table before the run.
py::dict run(const std::string& code, py::dict ns = py::dict()) {
  ns["__builtins__"] = py::module_::import("builtins");
  py::exec("import vantle\n" + code, ns, ns);
  return ns;
}

TEST(ScriptSurface, DoAsyncActionRunsEachKindOfFollowUp) {
  py::dict ns;
  // The complaint about the uncallable value goes to stdout, so the whole script runs inside the
  // capture, and ns is assigned from within to outlive it.
  std::string out = test::captureStdout([&] {
    ns = run(R"py(
state = vantle.AsyncState()
log = []
wait = state.createWait(2 / 60, lambda: log.append("wait ended"))
action = state.createAction(log.append, "action ran")
late = state.lateCall(lambda a, b: a + b, 2, 3)

assert vantle.doAsyncAction(wait) is None
assert vantle.doAsyncAction(action) is None
late_result = vantle.doAsyncAction(late)
plain_result = vantle.doAsyncAction(lambda: "called")
uncallable = vantle.doAsyncAction(42, "my caller")
started = wait in state.tweens
queued = len(state.action_queue)
frames = []
for frame in range(1, 4):
    state.updateAsync()
    frames.append((frame, list(log)))
)py");
  });
  // A late call is run at once and its result handed back, here 2 + 3.
  EXPECT_EQ(ns["late_result"].cast<int>(), 5);
  EXPECT_EQ(ns["plain_result"].cast<std::string>(), "called");
  EXPECT_TRUE(ns["uncallable"].is_none());
  EXPECT_TRUE(ns["started"].cast<bool>()) << "a wait is started, not run";
  EXPECT_EQ(ns["queued"].cast<int>(), 1) << "an action is enqueued, not run";
  // The action runs in the first pass; the wait of two frames ends in the second.
  EXPECT_EQ(py::repr(ns["frames"]).cast<std::string>(),
            "[(1, ['action ran']), (2, ['action ran', 'wait ended']), (3, ['action ran', 'wait ended'])]");
  // The second argument of doAsyncAction appears in the message as the caller, which lets a script
  // author find where the bad value came from.
  EXPECT_NE(out.find("Uncallable thing! 42 called from my caller"), std::string::npos) << out;
}

TEST(ScriptSurface, CameraFollowModeTweensAskTheTargetWhenTheyStart) {
  py::dict ns = run(R"py(
class FollowCamera(vantle.Camera):
    def __init__(self, state):
        super().__init__(state)
        self.targets = {"near": [0, 0, 0], "far": [0, 0, 0]}
        self.asked = []
    def getFollowPositionAndQuaternion(self, follow_mode):
        self.asked.append(follow_mode)
        return list(self.targets[follow_mode]) + [vantle.Camera.toQuaternion((90, 0, 0))]

state = vantle.CameraState()
cam = FollowCamera(state)
cam.targets["near"] = [1, 2, 3]
tween = cam.createTweenToFollowModePositionAndQuaternion("near", 10 / 60)
asked_at_create = list(cam.asked)
cam.targets["near"] = [10, 20, 30]  # the follow target moves before the tween starts
tween.start()
for _ in range(12):
    state.updateAsync()
pos_after_create_then_start = cam.getPosition()
look_after = list(cam.look_vector)

ended = []
cam.targets["far"] = [-8, 0, 4]
t2 = cam.startTweenToFollowModePositionAndQuaternion("far", 5 / 60, then=lambda: ended.append(True))
for _ in range(6):
    state.updateAsync()
pos_far = cam.getPosition()
asked = list(cam.asked)

plain = vantle.Camera(vantle.CameraState())
try:
    plain.startTweenToFollowModePositionAndQuaternion("near", 1 / 60)
    no_modes = None
except Exception as e:
    no_modes = str(e)
)py");
  // Creating the tween must not ask for the target. Otherwise it would head for (1, 2, 3), where
  // the target stood before it moved.
  EXPECT_TRUE(ns["asked_at_create"].cast<std::vector<std::string>>().empty());
  auto near = ns["pos_after_create_then_start"].cast<std::vector<double>>();
  // Ten additions of 0.1 stay just under 1, so an eleventh step delivers the
  // end value itself.
  EXPECT_EQ(near, (std::vector<double>{10, 20, 30}));
  auto look = ns["look_after"].cast<std::vector<double>>();
  EXPECT_NEAR(look[0], 1.0, 0.01);  // yaw 90 looks along +x
  // From where the first tween left it; five steps of 0.2 pass 1, so the last
  // value delivered is that of 0.8, eased to 0.968.
  auto far = ns["pos_far"].cast<std::vector<double>>();
  // The second tween starts at x = 10 and aims for -8, so at 0.968 of the way x is 10 - 18 * 0.968
  // = -7.424. The target itself is not reached.
  EXPECT_NEAR(far[0], 10 + (-8 - 10) * 0.968, 1e-9);
  EXPECT_NEAR(far[2], 30 + (4 - 30) * 0.968, 1e-9);
  // The follow-up still runs, and once, though the last position delivered falls short of the
  // target.
  EXPECT_EQ(ns["ended"].cast<std::vector<bool>>().size(), 1u);
  // One question for each tween, at its start: the target is not asked again on the frames in
  // between.
  EXPECT_EQ(ns["asked"].cast<std::vector<std::string>>(), (std::vector<std::string>{"near", "far"}));
  // The base camera has no follow modes of its own, so a script that does not override the getter
  // gets an exception as soon as it starts such a tween.
  EXPECT_NE(ns["no_modes"].cast<std::string>().find("no follow modes"), std::string::npos);
}

TEST(ScriptSurface, ParticleVertexConstantsAndSnippets) {
  test::TempDir dir;
  Map data{{"duration", 2.0},       {"image", "sheet.png"},  {"image_cols", int64_t(1)},
           {"image_rows", int64_t(1)}, {"particle_count", int64_t(2)}, {"particle_size", List{8.0, 4.0}}};
  velSON().writeDataFile(Value(data), dir / "fx.velson");
  py::dict ns;
  ns["path"] = dir / "fx.velson";
  std::string out = test::captureStdout([&] {
    run(R"py(
layout = {name: getattr(vantle, name) for name in
          ["VERT_LEN", "V_XY", "V_UV", "V_BASEPOS", "V_SCALE", "V_VECTOR", "V_SETROT", "V_ROTPERSEC",
           "V_AGE", "V_MAXLIFETIME", "V_HIDDEN", "V_ALPHA", "V_COLOUR", "V_COLOUR_MODE", "V_INDEX"]}
s = vantle.ParticleSystemCore(None, path, delete_on_complete=False)
p = s.particles[1]
s.time = 0.5
s.runParticleCode(p, "particle.alpha = 0.25 + time\nparticle.hidden = particle.index == 1")
code = compile("particle.scale = math.sqrt(16)", "<snippet>", "exec")
s.runParticleCode(p, code)
s.runParticleCode(p, "particle.scale = 1 / 0")  # reported, not raised
s.runParticleCode(p, "particle.scale = (")      # does not compile: reported, nothing runs
values = (p.alpha, p.hidden, p.scale)
)py", ns);
  });
  // Scripts index the vertex floats by these numbers, so a change of layout has to show up here.
  // An entry's width is the gap to the next: the colour takes 15 to 18, and the index at 20 ends
  // the 21 floats.
  EXPECT_EQ(py::repr(ns["layout"]).cast<std::string>(),
            "{'VERT_LEN': 21, 'V_XY': 0, 'V_UV': 2, 'V_BASEPOS': 4, 'V_SCALE': 6, 'V_VECTOR': 7, "
            "'V_SETROT': 9, 'V_ROTPERSEC': 10, 'V_AGE': 11, 'V_MAXLIFETIME': 12, 'V_HIDDEN': 13, "
            "'V_ALPHA': 14, 'V_COLOUR': 15, 'V_COLOUR_MODE': 19, 'V_INDEX': 20}");
  // With time set to 0.5, alpha is 0.25 + 0.5, and index 1 makes hidden true. The scale of 4 comes
  // from the precompiled code object and survives the two failing snippets that follow.
  EXPECT_EQ(py::repr(ns["values"]).cast<std::string>(), "(0.75, True, 4.0)");
  EXPECT_NE(out.find("ZeroDivisionError"), std::string::npos) << out;
  EXPECT_NE(out.find("Syntax error on line 1"), std::string::npos) << out;
}

// One triangle of 18 floats a vertex: position, normal, uv, material,
// bone indices (none), weights, uv bone.
const char* kTriangle = R"py(
def vert(x, y):
    return [x, y, 0, 0, 0, 1, x, y, 0, -1, -1, -1, -1, 0, 0, 0, 0, -1]
TRIANGLE = vert(0, 0) + vert(1, 0) + vert(0, 1)
RED = (1, 1, bytes([255, 0, 0, 255]))
)py";

TEST(ScriptSurface, ModelsBuiltFromDataWithScriptShaderHooks) {
  // The triangle's definitions are joined in front, so the script finds TRIANGLE and RED in its
  // own table.
  py::dict ns = run(std::string(kTriangle) + R"py(
class Glowing(vantle.AnimatedModel):
    def getExtraVaryings(self):
        return [("vec3 world_pos", "world_pos = position;")]
    def getExtraUniforms(self):
        return {"glow": (1, vantle.GL_FLOAT), "tint": (3, vantle.GL_FLOAT, 1, "frag"),
                "bend": (1, "mat4", 1, "vert")}
    def getFragShaderHeaderCode(self):
        return "vec4 glowing(vec4 c) { return c + vec4(glow); }\n"
    def getFragShaderCode(self):
        return "gl_FragColor = glowing(texture2D(textures[0], v_uv) * vec4(tint, 1.0));\n"

m = Glowing(TRIANGLE, [RED])
vs, fs = m.vertex_source, m.fragment_source
plain = vantle.AnimatedModel(TRIANGLE, [RED])
default_frag = plain.getFragShaderCode()
empty = vantle.AnimatedModel()
anim = vantle.AnimatedModel(TRIANGLE, [RED], animations={
    "wave": {"duration": 1.0, "keyframes": {0: [(0.0, vantle.IDENTITY), (1.0, vantle.IDENTITY)]}}})
extras = (m.extra_varyings, m.extra_uniforms)
decls = [vantle.AnimatedModel.glslUniformTypeDecl(n, d) for n, d in [
    ("a", (1, vantle.GL_FLOAT)), ("b", (3, vantle.GL_FLOAT)), ("c", (2, vantle.GL_FLOAT, 4)),
    ("m", (2, "mat4")), ("i", (1, vantle.GL_INT, 3)), ("f", (1, vantle.GL_BOOL))]]
errors = []
for bad in [lambda: vantle.AnimatedModel(TRIANGLE[:-1], [RED]),
            lambda: vantle.AnimatedModel(TRIANGLE, [(2, 2, b"\0" * 4)]),
            lambda: vantle.AnimatedModel.glslUniformTypeDecl("x", (1, "vec9")),
            lambda: vantle.AnimatedModel.glslUniformTypeDecl("x", (1, vantle.GL_FLOAT, 1, "geom"))]:
    try:
        bad()
        errors.append(None)
    except (ValueError, TypeError) as e:
        errors.append(type(e).__name__)
)py");
  const std::string vs = ns["vs"].cast<std::string>(), fs = ns["fs"].cast<std::string>();
  EXPECT_NE(vs.find("varying vec3 world_pos;"), std::string::npos) << vs;
  EXPECT_NE(vs.find("world_pos = position;"), std::string::npos) << vs;
  // glow names no stage and so is declared here as well, although the script's own code uses it in
  // the fragment shader.
  EXPECT_NE(vs.find("uniform float glow;"), std::string::npos) << vs;
  EXPECT_NE(vs.find("uniform mat4 bend;"), std::string::npos) << vs;
  // Searches for the bare name, so neither a declaration nor a use of tint may appear.
  EXPECT_EQ(vs.find("tint"), std::string::npos) << "a fragment-only uniform stays out of the vertex stage";
  EXPECT_NE(fs.find("uniform vec3 tint;"), std::string::npos) << fs;
  EXPECT_EQ(fs.find("bend"), std::string::npos) << "a vertex-only uniform stays out of the fragment stage";
  EXPECT_NE(fs.find("vec4 glowing(vec4 c)"), std::string::npos) << fs;
  // GLSL needs a function declared before it is called, so the header code has to come ahead of
  // main().
  EXPECT_LT(fs.find("vec4 glowing(vec4 c)"), fs.find("void main()")) << fs;
  EXPECT_NE(fs.find("gl_FragColor = glowing("), std::string::npos) << fs;
  EXPECT_NE(ns["default_frag"].cast<std::string>().find("texture2D"), std::string::npos);
  EXPECT_EQ(ns["empty"].attr("vertex_source").cast<std::string>(), "") << "no data: nothing is built";
  EXPECT_TRUE(ns["anim"].attr("has_animations").cast<bool>());
  // No animation was chosen by the script: the one supplied becomes current by itself.
  EXPECT_EQ(ns["anim"].attr("current_animation").cast<std::string>(), "wave");
  // Uniforms come back in full form, with the count and stage filled in: (1, GL_FLOAT) becomes (1,
  // 5126, 1, None), where 5126 is the value of GL_FLOAT.
  EXPECT_EQ(py::repr(ns["extras"]).cast<std::string>(),
            "([('vec3 world_pos', 'world_pos = position;')], {'glow': (1, 5126, 1, None), "
            "'tint': (3, 5126, 1, 'frag'), 'bend': (1, 'mat4', 1, 'vert')})");
  // For number types the first entry is the component count, so 3 floats make a vec3, and the
  // third is the array length. With a type given by name, the first entry is the array length
  // itself: (2, "mat4") gives mat4 m[2].
  EXPECT_EQ(ns["decls"].cast<std::vector<std::string>>(),
            (std::vector<std::string>{"uniform float a", "uniform vec3 b", "uniform vec2 c[4]", "uniform mat4 m[2]",
                                      "uniform int i[3]", "uniform bool f"}));
  // The cases in order are a vertex list one float short of 3 * 18 = 54, a 2 by 2 image with 4
  // bytes where the 1 by 1 image already has 4, an unknown type and an unknown stage. The script
  // appends None when nothing is raised, so a missing error shows up in its place.
  EXPECT_EQ(py::repr(ns["errors"]).cast<std::string>(), "['ValueError', 'ValueError', 'ValueError', 'ValueError']");
}

TEST(ScriptSurface, MusicDescriptionReadAndPlayedFromItsFile) {
  // SDL's dummy driver lets the handler open without a sound device. It has to be set before
  // open().
  test::EnvVar driver("SDL_AUDIODRIVER", "dummy");
  test::TempDir dir;
  auto audio = std::make_shared<AudioHandler>();
  audio->open();
  std::vector<int16_t> s;
  test::appendLevel(s, 2.0, 6000);
  // File names are built from the id in the description: the track without a name is read from
  // town-main, and the one with unique "drums" from town-drums.
  test::writeWav(dir / "town-main.wav", s);
  test::writeWav(dir / "town-drums.wav", s);
  dir.write("town.mus",
            "id \"town\"\n"
            "tracks[\n\t{\n\t\tfile_type \"wav\"\n\t}\n"
            "\t{\n\t\tname \"drums\"\n\t\tunique \"drums\"\n\t\tfile_type \"wav\"\n\t\tvolume 0.5\n\t}\n]\n"
            "sections[\n"
            "\t{\n\t\tname \"intro\"\n\t\tstart 0.0\n\t\tend 1.0\n\t\tloop False\n\t\tnext \"loop\"\n\t}\n"
            "\t{\n\t\tname \"loop\"\n\t\tstart 1.0\n\t\tend 2.0\n\t\tloop True\n\t}\n]\n"
            "start_section \"loop\"\n");
  // The least a description needs to play here: one track and an empty section list.
  dir.write("plain.mus", "id \"town\"\ntracks[\n\t{\n\t\tfile_type \"wav\"\n\t}\n]\nsections[\n]\n");
  dir.write("broken.mus", "id \"town\"\nsections[\n]\n");
  py::dict g;
  // The script gets this same handler, not a copy, so what it plays belongs to the object opened
  // above.
  g["Audio"] = audio;
  g["folder"] = dir.path();
  test::captureStdout([&] {
    run(R"py(
desc = vantle.readMusicDescription(folder + "/town.mus")
m = Audio.playMusicFile(folder + "/town.mus")
from_file = (list(m.tracks), m.getTrackVolume("drums"), m.current_section, m.object_id,
             Audio.getPlayingSound(object_id="town") is m)
m.stop()
intro = Audio.playMusicFile(folder + "/town.mus", start_section="intro", object_id="overworld music")
chosen = (intro.current_section, intro.section_queue, intro.object_id)
intro.stop()
p = Audio.playMusicFile(folder + "/plain.mus", "sfx", volume=0.5)
plain = (p.sections, list(p.tracks), p.volume)
p.stop()
try:
    vantle.readMusicDescription(folder + "/broken.mus")
    broken = None
except ValueError as e:
    broken = (isinstance(e, vantle.MusicDescriptionError), str(e))
)py", g);
  });
  py::dict d = g["desc"];
  EXPECT_EQ(d["id"].cast<std::string>(), "town");
  EXPECT_EQ(d["main_path"].cast<std::string>(), dir / "town-main.wav");
  // The / binds tighter than the +, so the full path is built first and then placed between the
  // two pieces of text.
  EXPECT_EQ(py::repr(d["other_tracks"]).cast<std::string>(),
            "[{'name': 'drums', 'path': '" + dir / "town-drums.wav" + "', 'volume': 0.5}]");
  EXPECT_EQ(py::len(d["sections"]), 2u);
  EXPECT_EQ(d["sections"][py::int_(0)]["next"].cast<std::string>(), "loop");
  EXPECT_EQ(d["start_section"].cast<std::string>(), "loop");
  // With no arguments the file decides: the start section is loop, and the object id falls back to
  // the description's id, under which the handler finds the piece again.
  EXPECT_EQ(py::repr(g["from_file"]).cast<std::string>(), "(['main', 'drums'], 0.5, 'loop', 'town', True)");
  // Arguments win over the file's start section and id. The queue already holds loop because intro
  // names it as its next section.
  EXPECT_EQ(py::repr(g["chosen"]).cast<std::string>(), "('intro', [('loop', None)], 'overworld music')");
  // An empty section list reads as None, not as an empty list.
  EXPECT_EQ(py::repr(g["plain"]).cast<std::string>(), "(None, ['main'], 0.5)");
  auto broken = g["broken"].cast<std::pair<bool, std::string>>();
  // The script catches a plain ValueError, so the specific error type has to derive from it.
  EXPECT_TRUE(broken.first);
  EXPECT_NE(broken.second.find("broken.mus has no \"tracks\""), std::string::npos) << broken.second;
  // The script's table still holds a reference to the handler, so it is closed explicitly and not
  // left to the last owner.
  audio->close();
}

}  // namespace
}  // namespace vantle
