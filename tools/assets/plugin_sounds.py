"""The overworld plugin's sound effects: short, soft-edged and quiet enough
to sit under the music."""
from synth import tone, noise, add, silence, finish


def bunp():
    # a dull knock: a low body that drops in pitch, with a soft click of noise on top
    body = tone(150, 0.14, ((1, 1.0), (2, 0.25)), attack=0.004, release=0.08, decay=18, glide_to=90)
    tap = noise(0.05, seed=11, attack=0.002, release=0.04, lowpass=0.15)
    out = silence(0.15)
    add(out, body, 0.0)
    add(out, tap, 0.0, 0.5)
    return finish(out, -6.0)


def hop():
    # a rising chirp
    up = tone(420, 0.13, ((1, 1.0), (2, 0.2), (3, 0.08)), attack=0.008, release=0.06, glide_to=880)
    return finish(up, -7.0)


def land():
    # a soft thump in the dust
    thump = tone(110, 0.1, ((1, 1.0), (1.5, 0.2)), attack=0.003, release=0.07, decay=25, glide_to=70)
    dust = noise(0.12, seed=5, attack=0.004, release=0.09, decay=20, lowpass=0.25)
    out = silence(0.13)
    add(out, thump, 0.0)
    add(out, dust, 0.0, 0.6)
    return finish(out, -7.0)


def hey():
    # "!": two quick bright blips, the second higher
    out = silence(0.24)
    bell = ((1, 1.0), (2, 0.3), (3, 0.12))
    add(out, tone(988, 0.09, bell, attack=0.004, release=0.06, decay=12), 0.0)
    add(out, tone(1319, 0.13, bell, attack=0.004, release=0.1, decay=10), 0.09)
    return finish(out, -6.0)
