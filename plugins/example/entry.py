# A small example game written as a Python plugin.
import vantle


def begin(app):
    g = vantle.G()
    g.log("Example game for project", app.project, "on", app.platform)
    app.load()
    runs = app.getSaveVar("runs", 0) + 1
    app.setSaveVar("runs", runs)
    app.save()
    g.log("This project has been started", runs, "time" + g.s(runs))
