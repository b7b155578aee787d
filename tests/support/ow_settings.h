// The overworld settings file a test project needs: every sound preset and
// emote setting at its default, the hop sound as given, no lighting presets.
#pragma once

#include <string>

namespace vantle::test {

inline std::string owSettings(const std::string& hop_sound = "default") {
  return "sfx{\n\tcollision \"default\"\n\thop \"" + hop_sound +
         "\"\n\tland \"default\"\n\talert \"default\"\n}\n"
         "emotes{\n\tdiffuse \"default\"\n\tlit \"default\"\n\tcanvas_split \"default\"\n"
         "\tcanvas_size \"default\"\n\tanimations \"default\"\n}\n"
         "lighting_presets[\n]\n";
}

}  // namespace vantle::test
