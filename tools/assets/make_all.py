#!/usr/bin/env python3
"""Regenerates every generated asset of the checkout: the overworld plugin's
pictures and sounds, the UI plugin's font and frames, and the example game's
tile sets, sprites, props, skybox, sounds and music.

    python3 tools/assets/make_all.py            # into the checkout
    python3 tools/assets/make_all.py --out DIR  # into DIR, same layout

Deterministic: the same checkout writes the same bytes (tests compare them).
Needs Python 3 and sox (for the Ogg Vorbis music)."""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import example_game  # noqa: E402
import plugin_art  # noqa: E402
import plugin_sounds  # noqa: E402
from synth import write_wav  # noqa: E402


def plugin_assets(root, say):
    img = os.path.join(root, "plugins/overworld25/assets/images")
    aud = os.path.join(root, "plugins/overworld25/assets/audio")
    os.makedirs(img, exist_ok=True)
    os.makedirs(aud, exist_ok=True)
    body, lights = plugin_art.velbot()
    body.save(os.path.join(img, "velbot.png"))
    lights.save(os.path.join(img, "velbot-lights.png"))
    plugin_art.tamberlow().save(os.path.join(img, "tamberlow.png"))
    plugin_art.emotes().save(os.path.join(img, "emotes.png"))
    plugin_art.shadow().save(os.path.join(img, "shadow.png"))
    plugin_art.hop_dust().save(os.path.join(img, "hop-dust.png"))
    plugin_art.light_test().save(os.path.join(img, "light-test.png"))
    say("overworld25 pictures")
    for name in ("bunp", "hop", "land", "hey"):
        write_wav(os.path.join(aud, name + ".wav"), getattr(plugin_sounds, name)())
    say("overworld25 sounds")


def ui_assets(root, say):
    ui = os.path.join(ROOT, "plugins/ui2d/assets")
    out = os.path.join(root, "plugins/ui2d/assets")
    for script, folder in (("generate_font.py", "fonts"), ("generate_textframes.py", "textframes")):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        subprocess.run([sys.executable, os.path.join(ui, script), os.path.join(out, folder)], check=True)
    say("ui2d font and frames")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=ROOT, help="root folder to write into (default: the checkout)")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    root = os.path.abspath(args.out)

    def say(what):
        if not args.quiet:
            print("made", what, flush=True)

    plugin_assets(root, say)
    ui_assets(root, say)
    with tempfile.TemporaryDirectory() as tmp:
        example_game.make(os.path.join(root, "user/Projects/ExampleGame"), tmp, say)


if __name__ == "__main__":
    main()
