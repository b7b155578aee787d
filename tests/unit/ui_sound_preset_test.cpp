// The UI's preset sounds played for real on SDL_mixer (dummy driver): through
// the handler the game keeps inside its frame-loop wrapper, and through a
// host's audio object that is a handler itself.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/sdl/sdl_audio.h"
#include "unit/audio_support.h"
#include "unit/ui_support.h"

namespace ui_sound_preset_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using namespace vantle;

namespace {

// A host's audio object that the frame loop updates and that is the handler.
class BareAudio : public FrameAudio, public AudioHandler {
 public:
  void update() override { AudioHandler::update(); }
  void close() override { AudioHandler::close(); }
};

class UISoundPreset : public test::UITest {
 protected:
  std::vector<std::pair<std::string, std::string>> projectFiles() override {
    return {{"ui2d/settings.velson", "sounds{\n\tinteract \"ding.wav\"\n\tmenu-move \"missing.wav\"\n}\n"}};
  }
  void SetUp() override {
    test::UITest::SetUp();
    const fs::path folder = fs::path(tmp_.path()) / "user/Projects/UIProject/ui2d/audio";
    fs::create_directories(folder);
    // Five seconds, so it is still playing when the test looks.
    test::writeWav((folder / "ding.wav").string(), std::vector<int16_t>(size_t(test::kRate) * 5 * 2, 6000));
  }
  void TearDown() override {
    if (engine_) engine_->Audio.reset();
    test::UITest::TearDown();
  }
  test::EnvVar driver_{"SDL_AUDIODRIVER", "dummy"};
};

TEST_F(UISoundPreset, PlaysThroughTheGamesWrappedHandlerAndABareOne) {
  struct Case {
    const char* what;
    std::function<std::pair<std::shared_ptr<FrameAudio>, std::shared_ptr<AudioHandler>>()> make;
  } cases[] = {
      {"the game's handler inside the frame-loop wrapper",
       [] {
         auto h = std::make_shared<AudioHandler>();
         return std::make_pair(std::shared_ptr<FrameAudio>(std::make_shared<HandlerAudio>(h)), h);
       }},
      {"a bare handler",
       [] {
         auto b = std::make_shared<BareAudio>();
         return std::make_pair(std::shared_ptr<FrameAudio>(b), std::shared_ptr<AudioHandler>(b));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [frame_audio, handler] = c.make();
    test::captureStdout([&] { handler->open(); });
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    engine_->Audio = frame_audio;

    std::string out = test::captureStdout([&] { ui_->playSoundPreset("interact"); });
    EXPECT_EQ(out, "");
    ASSERT_EQ(handler->playing_sounds.size(), 1u) << "the preset did not reach the handler";
    auto s = std::dynamic_pointer_cast<SoundEffect>(handler->playing_sounds[0]);
    ASSERT_TRUE(s);
    EXPECT_EQ(fs::path(s->sound_file_path).filename(), "ding.wav");
    // On the mixer: its channel plays this sound's samples.
    ASSERT_GE(s->mixer_channel, 0);
    EXPECT_TRUE(Mix_Playing(s->mixer_channel));
    ASSERT_TRUE(s->sound_object);
    EXPECT_EQ(Mix_GetChunk(s->mixer_channel), s->sound_object->chunk());

    // A preset whose file is missing is reported by name and plays nothing.
    out = test::captureStdout([&] { ui_->playSoundPreset("menu-move"); });
    EXPECT_NE(out.find("menu-move"), std::string::npos) << out;
    EXPECT_EQ(handler->playing_sounds.size(), 1u);

    engine_->Audio.reset();
    test::captureStdout([&] { handler->close(); });
  }
}

}  // namespace
}  // namespace ui_sound_preset_test_file
