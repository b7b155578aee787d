"""Sound kit for the asset generators: notes and noise rendered into float
buffers, soft envelopes (no clicks), and 16-bit WAV output. Ogg Vorbis
files are encoded by sox in its repeatable mode, so reruns give the same
bytes."""
import math
import random
import struct
import subprocess
import wave

RATE = 22050
TAU = 2 * math.pi


def silence(seconds, rate=RATE):
    return [0.0] * int(round(seconds * rate))


def envelope(n, attack, release, rate=RATE, curve=1.0):
    """Per-sample gain: a raised-cosine attack and release, so starts and ends are smooth."""
    a = max(1, int(attack * rate))
    r = max(1, int(release * rate))
    out = [1.0] * n
    for i in range(min(a, n)):
        out[i] = 0.5 - 0.5 * math.cos(math.pi * i / a)
    for i in range(min(r, n)):
        j = n - 1 - i
        out[j] *= (0.5 - 0.5 * math.cos(math.pi * i / r)) ** curve
    return out


def tone(freq, seconds, partials=((1, 1.0),), attack=0.01, release=0.05, decay=0.0, vibrato=0.0,
         glide_to=None, rate=RATE, phase_seed=0):
    n = int(seconds * rate)
    env = envelope(n, attack, release, rate)
    out = [0.0] * n
    phases = [0.0] * len(partials)
    f = freq
    for i in range(n):
        t = i / rate
        if glide_to is not None:
            f = freq * (glide_to / freq) ** (i / n)
        fv = f * (1 + vibrato * math.sin(TAU * 5.5 * t) * min(1.0, t * 3))
        s = 0.0
        for k, (mult, amp) in enumerate(partials):
            phases[k] += TAU * fv * mult / rate
            s += amp * math.sin(phases[k])
        g = env[i] * (math.exp(-decay * t) if decay else 1.0)
        out[i] = s * g
    return out


def noise(seconds, seed, attack=0.002, release=0.05, decay=0.0, lowpass=0.3, rate=RATE):
    """Filtered white noise (a one-pole low-pass, lowpass 0..1 = dark..bright)."""
    rnd = random.Random(seed)
    n = int(seconds * rate)
    env = envelope(n, attack, release, rate)
    out = [0.0] * n
    y = 0.0
    for i in range(n):
        y += lowpass * ((rnd.random() * 2 - 1) - y)
        out[i] = y * env[i] * (math.exp(-decay * i / rate) if decay else 1.0)
    return out


def add(buf, part, at_seconds, gain=1.0, rate=RATE, wrap=None):
    """Mixes part into buf from a time; with wrap=(start, end) in samples, what runs past
    end comes back in at start (a loop that rings over its own seam)."""
    start = int(round(at_seconds * rate))
    for i, v in enumerate(part):
        j = start + i
        if wrap and j >= wrap[1]:
            j = wrap[0] + (j - wrap[1]) % (wrap[1] - wrap[0])
        if 0 <= j < len(buf):
            buf[j] += v * gain


def remove_dc(buf):
    m = sum(buf) / len(buf) if buf else 0.0
    return [v - m for v in buf]


def normalise(buf, peak_db=-3.0):
    peak = max((abs(v) for v in buf), default=0.0)
    if peak == 0:
        return buf
    k = 10 ** (peak_db / 20) / peak
    return [v * k for v in buf]


def write_wav(path, buf, rate=RATE):
    frames = bytearray()
    for v in buf:
        frames += struct.pack("<h", max(-32767, min(32767, int(round(v * 32767)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def write_ogg(path, buf, tmp_wav, quality=4, rate=RATE):
    write_wav(tmp_wav, buf, rate)
    subprocess.run(["sox", "-R", "-q", tmp_wav, "-C", str(quality), path], check=True)


def midi(n):
    return 440.0 * 2 ** ((n - 69) / 12)


def finish(buf, peak_db, rate=RATE):
    """DC removed, the ends faded to exact silence, the peak set: ready to write."""
    buf = remove_dc(buf)
    edge = envelope(len(buf), 0.002, 0.01, rate)
    return normalise([v * g for v, g in zip(buf, edge)], peak_db)
