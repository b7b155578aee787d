// vantle-tool new-project NAME: a small working overworld project under the
// engine folder's user/Projects, with every file a game needs, its map
// compiled, ready for `Game NAME overworld25 --map=meadow` (see
// docs/scripting.md, "Your first overworld project").
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "engineassets/data/velapp.h"
#include "tools/vantle-tool/mapc_compile.h"
#include "tools/vantle-tool/tool.h"

namespace {

namespace fs = std::filesystem;

// A folder name that is the same on every system and cannot reach outside
// user/Projects.
bool goodName(const std::string& n) {
  // The empty test comes first because n[0] is read after it. A leading '-' would look like an
  // option on a command line. The limit of 64 leaves room for the staging folder's additions: a
  // dot, ".new-" and up to ten digits make at most 80 characters.
  if (n.empty() || n.size() > 64 || n[0] == '.' || n[0] == '-') return false;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for bytes above 127. Slashes and dots fail here, so a name is a single path component.
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Creates the parent folders as needed, so newProject can write files in any order. Failure is
// thrown, and newProject answers it by removing the staging folder.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
  // Closing before the test flushes the buffer, so a write that fails only at that point, such as
  // on a full disk, is still noticed.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

using Painter = std::function<void(int x, int y, uint8_t* rgba)>;

// Calls paint once per pixel with a pointer to its four bytes. RGBA32 means red, green, blue,
// alpha in memory order on either endianness, which is the order set() writes.
void writePng(const fs::path& p, int w, int h, const Painter& paint) {
  fs::create_directories(p.parent_path());
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) throw std::runtime_error(std::string("cannot make an image: ") + SDL_GetError());
  // Rows are pitch bytes apart, which may be more than w * 4, so the row offset must not be worked
  // out from the width. With a pitch of 256, pixel (3, 2) lies at byte 2 * 256 + 3 * 4 = 524.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) paint(x, y, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4);
  const int rc = IMG_SavePNG(s, p.string().c_str());
  // The result is kept in rc so the surface is freed on both outcomes before anything is thrown.
  SDL_FreeSurface(s);
  if (rc != 0) throw std::runtime_error("cannot write " + p.string() + ": " + IMG_GetError());
}

// The casts wrap values outside 0 to 255 without complaint, so the painters must keep their sums
// in range.
void set(uint8_t* px, int r, int g, int b, int a = 255) {
  px[0] = uint8_t(r), px[1] = uint8_t(g), px[2] = uint8_t(b), px[3] = uint8_t(a);
}

// Four tiles of 16 pixels in a 64 x 64 set: grass, path, flowers, stone.
void paintTiles(int x, int y, uint8_t* px) {
  // Tiles are numbered row by row, four to a row: pixel (40, 5) gives 0 * 4 + 2 = 2, the flowers.
  // The rows below give 4 to 15 and fall to the transparent default. The "top" numbers in
  // mapSource are these indices.
  const int tile = (y / 16) * 4 + x / 16, tx = x % 16, ty = y % 16;
  // A hash of the position instead of a random number, so every project gets the same picture.
  // Pixel (1, 0) gives 7919 % 13 = 2, which makes a grass pixel of 86, 158, 60.
  const unsigned h = unsigned(x * 7919 + y * 104729) % 13;  // fixed speckle
  switch (tile) {
    case 0: set(px, 70 + int(h % 3) * 8, 150 + int(h % 5) * 4, 60); break;
    case 1: set(px, 190 + int(h % 3) * 6, 165 + int(h % 4) * 5, 110); break;
    case 2:
      // Yellow centres repeat every 6 pixels across and 5 down, at 2, 8, 14 and 2, 7, 12, with
      // four pink pixels around each. That makes nine whole flowers that stay inside the tile.
      if ((tx % 6 == 2 && ty % 5 == 2)) set(px, 240, 230, 90);
      else if ((tx % 6 == 2 && (ty % 5 == 1 || ty % 5 == 3)) || (ty % 5 == 2 && (tx % 6 == 1 || tx % 6 == 3)))
        set(px, 230, 110, 150);
      else set(px, 70 + int(h % 3) * 8, 150 + int(h % 5) * 4, 60);
      break;
    case 3: set(px, 120 + int(h % 4) * 6, 120 + int(h % 4) * 6, 130 + int(h % 4) * 6); break;
    default: set(px, 0, 0, 0, 0); break;
  }
}

// A villager: four 16 x 16 frames (standing, two steps, waving).
void paintVillager(int x, int y, uint8_t* px) {
  // The frame comes from x alone, and the frame numbers are those the animations in spriteData
  // use: 0 stands, 1 and 2 walk, 3 waves. Later lines paint over earlier ones, so eyes and hair
  // must follow the head.
  const int f = x / 16, cx = x % 16;
  set(px, 0, 0, 0, 0);
  // Moves the legs in opposite directions: frame 1 puts them at columns 5 and 10, frame 2 at 7 and
  // 8, and the others at 6 and 9.
  const int sway = f == 1 ? -1 : f == 2 ? 1 : 0;
  if (y >= 2 && y <= 6 && cx >= 5 && cx <= 10) set(px, 240, 200, 160);           // head
  if (y == 4 && (cx == 6 || cx == 9)) set(px, 40, 30, 30);                      // eyes
  if (y >= 1 && y <= 2 && cx >= 5 && cx <= 10) set(px, 110, 70, 40);            // hair
  if (y >= 7 && y <= 11 && cx >= 4 && cx <= 11) set(px, 60, 100, 200);          // coat
  if (y >= 12 && y <= 15 && (cx == 6 + sway || cx == 9 - sway)) set(px, 50, 50, 70);  // legs
  if (f == 3 && cx >= 12 && cx <= 13 && y >= 3 && y <= 8) set(px, 240, 200, 160);     // a raised hand
}

// Four by three faces of 32 pixels: a blue sky fading to pale at the horizon.
void paintSky(int, int y, uint8_t* px) {
  // Dividing by 31 lets the last of the 32 rows reach exactly 1. The top faces stay at 0 and the
  // bottom ones at 1, so the colour does not jump where rows of faces meet. At y = 47, t is 15 /
  // 31, giving 148, 188, 239.
  const double t = std::clamp(double(y % 32) / 31.0, 0.0, 1.0);
  const int row = y / 32;
  const double v = row == 0 ? 0.0 : row == 1 ? t : 1.0;
  set(px, int(90 + 120 * v), int(150 + 80 * v), int(230 + 20 * v), 255);
}

std::string projectTxt() {
  // The two plugin names are also the folder names newProject writes the settings under.
  return "PLUGINS [\n\t\"overworld25\"\n\t\"ui2d\"\n]\nRENDER_SIZE [\n\t256\n\t192\n]\nSTART \"overworld25\"\nWINDOW_SCALE 2\n";
}

std::string overworldSettings() {
  // skybox_img "sky" goes with skyboxes/sky.png, which newProject paints; rename both together.
  return R"V(# The overworld's sounds and emotes ("default": the engine's own) and the
# lighting presets; the game starts on the first.
sfx{
	collision "default"
	hop "default"
	land "default"
	alert "default"
}
emotes{
	diffuse "default"
	lit "default"
	canvas_split "default"
	canvas_size "default"
	animations "default"
}
lighting_presets[
	{
		name "day"
		has_skybox True
		skybox_img "sky"
		sky_clear_colour[
			0.55
			0.75
			0.95
		]
		terrain_light_angle[
			0.3
			-1.0
			-0.4
		]
		terrain_shadow_colour[
			0.1
			0.1
			0.3
			0.5
		]
	}
]
)V";
}

std::string uiSettings() {
  return R"V(# The UI's settings over the plugin's own (docs/ui.md, "The settings file").
text-colours{
	leaf[
		90
		170
		70
	]
}
)V";
}

// The name goes between quotes unescaped, which works because goodName admits no quotes,
// backslashes or line breaks. Sprite "villgr" and "../pictures/tiles.png" must match the files
// newProject writes, the latter relative to map-sources. The V delimiter is needed because the
// scripts contain )" and would end a plain raw string early.
std::string mapSource(const std::string& id, const std::string& name) {
  return "# " + name + "'s first map: a meadow with a path, a sign to the west and a\n"
         "# villager to the south who talks. Edit it while the game runs: the game\n"
         "# recompiles and reloads it.\n"
         "id \"" + id + "\"\n"
         "name \"" + name + " meadow\"\n"
         R"V(start "3,2"
tiles{
	g{
		top 0
	}
	p{
		top 1
	}
	f{
		top 2
	}
	s{
		top 3
	}
}
grid[
	"s1 s1 s1 s1 s1 s1 s1"
	"g0 f0 g0 g0 g0 f0 g0"
	"p0 p0 p0 p0 p0 p0 p0"
	"g0 g0 f0 g0 g0 g0 g0"
	"f0 g0 g0 g0 f0 g0 f0"
]
keys{
	3,2 "begin1"
	1,2 "sign01"
	3,3 "villg1"
}
variations{
	default{
		tileset "../pictures/tiles.png"
	}
}
trigger_types{
	sign{
		onInteract "ui.createMessageAndDisplay(text)"
	}
}
triggers{
	sign{
		type "sign"
		at "1,2"
		vars{
			text "Welcome! Edit map-sources/)V" + id + R"V(.velson to change me."
		}
	}
}
scripts{
	onEnter[
		"camera.setMode(camera.FOLLOW_LOCKED_GLOBAL)"
	]
}
entities[
	{
		unique "villa1"
		name "Villager"
		at "3,3"
		sprite "villgr"
		facing "north"
		blocks_node True
		scripts{
			onPlayerInteract[
				"self.say('Hello! This is your new game.')"
			]
		}
	}
]
)V";
}

std::string spriteData() {
  // canvas_size times canvas_split gives 64 x 16, the size newProject passes for
  // villgr_diffuse.png. has_lit is False because no lit picture is written.
  return R"V(has_diffuse True
has_lit False
has_semitransparency False
canvas_size[
	16
	16
]
canvas_split[
	4
	1
]
animations{
	idle{
		0[
			0
		]
	}
	walk{
		travel_lock 1
		0[
			1
			2
		]
	}
	wave{
		cycle_time 0.5
		0[
			3
			0
		]
	}
}
)V";
}

std::string menuScript() {
  return R"V(# The in-game menu list (docs/ui.md, "Menu scripts"): create(ui) runs once
# at the start; a new project shows nothing of its own yet.
def create(ui):
    pass
)V";
}

int usage() {
  std::fprintf(stderr,
               "usage: vantle-tool new-project NAME\n"
               "  Makes user/Projects/NAME in the engine folder (VANTLE_ENGINE_DIR when set).\n"
               "  NAME: letters, digits, '-' and '_', at most 64 characters.\n");
  return 2;
}

int newProject(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] == "--help") return usage();
  const std::string name = args[0];
  if (!goodName(name)) {
    std::fprintf(stderr, "new-project: '%s' cannot be a project name: use letters, digits, '-' and '_' (at most 64, not starting with '.' or '-').\n",
                 name.c_str());
    return 1;
  }
  const fs::path projects = fs::path(vantle::unpackagedEngineFolder()) / "user" / "Projects";
  const fs::path target = projects / name;
  std::error_code ec;
  // symlink_status does not follow links, so even a link that points nowhere counts as taken.
  if (fs::exists(fs::symlink_status(target, ec))) {
    std::fprintf(stderr, "new-project: %s already exists; nothing was changed. Choose another name.\n",
                 target.string().c_str());
    return 1;
  }
  // Everything is made in a hidden folder beside it and moved into place at
  // the end, so a failure leaves no half project and an existing one is
  // never touched.
  fs::create_directories(projects, ec);
  // Staying in the same parent folder keeps the final move a rename within one folder. The leading
  // dot cannot clash with a project, as goodName refuses it, and the random number keeps two runs
  // apart.
  const fs::path staging = projects / ("." + name + ".new-" + std::to_string(std::random_device{}()));
  try {
    const fs::path ow = staging / "overworld25";
    writeText(staging / "project.txt", projectTxt());
    writeText(ow / "settings.velson", overworldSettings());
    writeText(staging / "ui2d" / "settings.velson", uiSettings());
    writeText(staging / "ui2d" / "menus" / "ingame.py", menuScript());
    const std::string map_id = "meadow";
    writeText(ow / "map-sources" / (map_id + ".velson"), mapSource(map_id, name));
    writeText(ow / "sprites" / "villgr.spr", spriteData());
    writePng(ow / "sprites" / "villgr_diffuse.png", 64, 16, paintVillager);
    writePng(ow / "pictures" / "tiles.png", 64, 64, paintTiles);
    writePng(ow / "skyboxes" / "sky.png", 128, 96, paintSky);
    vantle::mapc::CompileOptions opts;
    opts.progress = false;
    // The compile comes after the pictures because the map source refers to the tileset by path.
    const auto compiled = vantle::mapc::compileMapSource((ow / "map-sources" / (map_id + ".velson")).string(), opts);
    fs::create_directories(ow / "compiled-maps");
    std::ofstream(ow / "compiled-maps" / (compiled.id + ".velcm"), std::ios::binary)
        .write(compiled.bytes.data(), std::streamsize(compiled.bytes.size()));
    // The earlier existence test can be outdated by now, so RENAME_NOREPLACE makes the kernel
    // check again as part of the move. A plain rename could replace an empty folder of that name.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      throw std::runtime_error(target.string() + " already exists; nothing was changed");
    std::printf("new-project: made %s\n", target.string().c_str());
    std::printf("  start it with: Game %s overworld25 --map=%s\n", name.c_str(), compiled.id.c_str());
    std::printf("  its map: %s\n", (target / "overworld25" / "map-sources" / (map_id + ".velson")).string().c_str());
    return 0;
  } catch (const std::exception& e) {
    // Passing ec keeps a failed cleanup from throwing out of this handler, so the original reason
    // is still printed.
    fs::remove_all(staging, ec);
    std::fprintf(stderr, "new-project: %s\n", e.what());
    return 1;
  }
}

vantle::tool::Command cmd("new-project", "NAME: make a small working project under user/Projects", &newProject);

}  // namespace
