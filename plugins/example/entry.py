# A minimal Python-plugin sample (not the example game, which runs on the overworld: see docs/example-game.md): a plugin that opens the window at the project's
# render size and window scale, fades the background between colours with the
# engine's tweens, and counts its starts in the save file. Arrow keys pick the
# next colour; Escape quits.
import ctypes

import vantle

GL_COLOR_BUFFER_BIT = 0x4000
_gl = ctypes.CDLL("libGL.so.1")
_gl.glClearColor.argtypes = [ctypes.c_float] * 4
_gl.glClear.argtypes = [ctypes.c_uint]

COLOURS = [[0.0, 0.6, 0.8], [0.9, 0.5, 0.1], [0.3, 0.7, 0.3], [0.5, 0.2, 0.6]]


class ExampleState(vantle.AsyncState):
    def __init__(self, app, engine):
        super().__init__()
        self.app = app
        self.engine = engine
        self.colour = list(COLOURS[0])
        self.index = 0

    def setColour(self, value):
        self.colour = list(value)

    def next(self, step):
        start = list(self.colour)
        self.index = (self.index + step) % len(COLOURS)
        self.createEasingTween(self.setColour, start, COLOURS[self.index], 0.5).start()

    def update(self):
        inp = self.engine.Input
        if inp.wasPressed("ESCAPE"):
            self.app.quit()
        if inp.wasPressed("RIGHT"):
            self.next(1)
        if inp.wasPressed("LEFT"):
            self.next(-1)
        self.updateAsync()

    def draw(self):
        _gl.glClearColor(*self.colour, 1.0)
        _gl.glClear(GL_COLOR_BUFFER_BIT)

    def refreshFramebuffers(self):
        pass


def begin(app):
    g = vantle.G()
    data = app.project_data
    width, height = data.get("RENDER_SIZE", [256, 192])
    scale = data.get("WINDOW_SCALE", 1)
    app.load()
    runs = app.getSaveVar("runs", 0) + 1
    app.setSaveVar("runs", runs)
    app.save()
    g.log("Example game started", runs, "time" + g.s(runs))
    engine = app.start("sdl", [width * scale, height * scale])
    engine.state = ExampleState(app, engine)
    engine.mainloop()
