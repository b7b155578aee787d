# The example game's menus: the title screen shown at the start, and the
# in-game menu opened with the menu key (a). Both are lists of Rects that move
# the focus along their up/down sends; the action key (z) clicks the focused
# item, the cancel key (x) closes the in-game menu.
#
# "Continue" is the game's own start script: the engine starts on the start
# map with the saved node only, so the title warps to the saved map and node.
IDLE = [40, 48, 88]
FOCUSED = [236, 178, 60]
TITLE = "Vantle Valley"
PROGRESS_VARS = ["map", "node", "weather", "got_shell", "time_of_day"]


def item(parent_list, id_, label, names, onclick, width=112):
    n = names.index(id_)
    rect = Rect(None, ui, IDLE, id=id_, width=width, height=16,
                up_send=names[n - 1] if n else None,
                down_send=names[n + 1] if n + 1 < len(names) else None,
                onfocus="self.setColour(%r)" % FOCUSED,
                onblur="self.setColour(%r)" % IDLE,
                onclick=onclick)
    parent_list.append(rect)
    text = StaticTextrender(rect, ui, "[colour=white]%s[/colour]" % label, id_ + "-text", left=8, top=2)
    return rect


def overworld():
    return engine.state


# Messages (signs, finds, "Game saved.") go to the bottom of the whole screen: map scripts
# pass parent='screen'. (The default parent, "overworld-wrapper", is the view's top half.)
UIElement(None, ui, id="screen", width=256, height=192, zindex=100)


# ---- the title screen ------------------------------------------------------------------------

def saved_game():
    """(map, node) of the save, or None with the reason a player sees."""
    problem = getattr(app, "save_problem", None)
    if problem:
        return None, "The save could not be read, so it was set aside: " + problem
    where, node = app.getSaveVar("map"), app.getSaveVar("node")
    if not isinstance(where, str) or not where or not isinstance(node, str) or not node:
        return None, "No saved game yet."
    return (where, node), None


SAVED, WHY = saved_game()
TITLE_ITEMS = ["title-new"] + (["title-continue"] if SAVED else [])

backdrop = Rect(None, ui, [16, 20, 44], id="title-screen", width=256, height=192, zindex=500)
backdrop.setColour([16, 20, 44, 200])
StaticTextrender(backdrop, ui, "[big][colour=yellow]%s[/colour][/big]" % TITLE, "title-name", left=48, top=34)
StaticTextrender(backdrop, ui, "[colour=white]A little robot's day by the lake[/colour]", "title-sub",
                 left=40, top=70)
title_list = List(backdrop, ui, id="title-list", left=72, top=100, width=112, height=40, spacing=4)
item(title_list, "title-new", "New game", TITLE_ITEMS, "ui.getMenu('ingame')['newGame']()")
if SAVED:
    item(title_list, "title-continue", "Continue", TITLE_ITEMS, "ui.getMenu('ingame')['continueGame']()")
if WHY:
    StaticTextrender(backdrop, ui, "[small][colour=grey]%s[/colour][/small]" % WHY, "title-why", left=8, top=172)
    print("Title screen:", WHY)
print("Title screen items:", ", ".join(TITLE_ITEMS))


def closeTitle():
    ui.getElement("title-screen").hide()
    ui.focused_item = None
    ui.blur()


def newGame():
    for key in PROGRESS_VARS:
        app.deleteSaveVar(key)
    print("Title: new game")
    closeTitle()
    overworld().warpToMap("exvill", "exv001")


def continueGame():
    where, node = SAVED
    print("Title: continue on", where, node)
    closeTitle()
    overworld().warpToMap(where, node)


# ---- the in-game menu ------------------------------------------------------------------------

MENU_ITEMS = ["menu-continue", "menu-save", "menu-settings", "menu-quit"]

# The menu key focuses "bottom_screen": an empty element that opens the menu when it gets the focus.
bottom = UIElement(None, ui, id="bottom_screen", width=1, height=1,
                   onfocus="ui.getMenu('ingame')['openMenu']()")
panel = Rect(None, ui, [16, 20, 44], id="ingame-menu", left=64, top=40, width=128, height=104, zindex=600,
             hidden=True)
StaticTextrender(panel, ui, "[colour=yellow]Menu[/colour]", "menu-title", left=8, top=4)
menu_list = List(panel, ui, id="menu-list", left=8, top=20, width=112, height=80, spacing=4)
item(menu_list, "menu-continue", "Continue", MENU_ITEMS, "ui.getMenu('ingame')['closeMenu']()")
item(menu_list, "menu-save", "Save", MENU_ITEMS, "ui.getMenu('ingame')['saveGame']()")
item(menu_list, "menu-settings", "Settings", MENU_ITEMS, "ui.getMenu('ingame')['openSettings']()")
item(menu_list, "menu-quit", "Quit", MENU_ITEMS, "ui.getMenu('ingame')['quitGame']()")
for name in MENU_ITEMS:
    ui.getElement(name).setCallback("cancel", "ui.getMenu('ingame')['closeMenu']()")


def openMenu():
    if not ui.getElement("title-screen").hidden:
        return
    ui.getElement("ingame-menu").show()
    ui.getElement("menu-continue").focus()
    ui.focus()
    print("Menu opened")


def closeMenu():
    for name in ("ingame-menu", "settings-menu", "keys-menu", "rebind-screen"):
        ui.getElement(name).hide()
    ui.focused_item = None
    ui.blur()
    print("Menu closed")


def saveGame():
    app.save()
    print("Menu: saved on", app.getSaveVar("map"), app.getSaveVar("node"))
    closeMenu()
    ui.createMessageAndDisplay("Game saved.", parent="screen")


def quitGame():
    print("Menu: quit")
    app.quit()


# ---- settings --------------------------------------------------------------------------------
#
# Every change is applied at once and saved with the game settings (not the save game):
# the volumes of the audio players "music" and "sfx", the text speed every text box
# writes at, the window scale and fullscreen (the engine's), and the key bindings.

SPEEDS = [("Slow", 0.34), ("Normal", 0.5), ("Fast", 1.0)]
VOLUMES = {"music": ("music_volume", 0.8), "sfx": ("sound_volume", 1.0)}
SETTINGS_ITEMS = ["set-music", "set-sound", "set-speed", "set-scale", "set-full", "set-keys", "set-back"]
GAME_KEYS = [("action", "Action"), ("cancel", "Cancel"), ("menu", "Menu"),
             ("up", "Up"), ("down", "Down"), ("left", "Left"), ("right", "Right")]
KEY_ITEMS = ["key-" + name for name, _ in GAME_KEYS] + ["key-reset", "key-back"]

settings_panel = Rect(None, ui, [16, 20, 44], id="settings-menu", left=48, top=14, width=160, height=164,
                      zindex=610, hidden=True)
StaticTextrender(settings_panel, ui, "[colour=yellow]Settings[/colour]", "settings-title", left=8, top=4)
settings_list = List(settings_panel, ui, id="settings-list", left=8, top=20, width=144, height=140, spacing=4)
M = "ui.getMenu('ingame')"
for name, click in [("set-music", "stepVolume('music', 1)"), ("set-sound", "stepVolume('sfx', 1)"),
                    ("set-speed", "nextSpeed(1)"), ("set-scale", "nextScale(1)"),
                    ("set-full", "toggleFullscreen()"), ("set-keys", "openKeys()"),
                    ("set-back", "closeSettings()")]:
    fn, args = click.split("(", 1)
    item(settings_list, name, "", SETTINGS_ITEMS, "%s[%r](%s" % (M, fn, args), width=144)
    ui.getElement(name).setCallback("cancel", M + "['closeSettings']()")
# Left and right turn a value down and up.
for name, fn, first in [("set-music", "stepVolume", "'music', "), ("set-sound", "stepVolume", "'sfx', "),
                        ("set-speed", "nextSpeed", ""), ("set-scale", "nextScale", "")]:
    for arrow, step in (("left", -1), ("right", 1)):
        ui.getElement(name).setCallback(arrow, "%s[%r](%s%d)" % (M, fn, first, step))

keys_panel = Rect(None, ui, [16, 20, 44], id="keys-menu", left=48, top=4, width=160, height=184,
                  zindex=620, hidden=True)
StaticTextrender(keys_panel, ui, "[colour=yellow]Keys[/colour]", "keys-title", left=8, top=4)
keys_list = List(keys_panel, ui, id="keys-list", left=8, top=20, width=144, height=160, spacing=2)
for name, label in GAME_KEYS:
    item(keys_list, "key-" + name, "", KEY_ITEMS, "ui.getMenu('ingame')['askKey'](%r)" % name, width=144)
item(keys_list, "key-reset", "Reset to defaults", KEY_ITEMS, "ui.getMenu('ingame')['resetKeys']()", width=144)
item(keys_list, "key-back", "Back", KEY_ITEMS, "ui.getMenu('ingame')['closeKeys']()", width=144)
for name in KEY_ITEMS:
    ui.getElement(name).setCallback("cancel", "ui.getMenu('ingame')['closeKeys']()")

# "Press the new key": the element holds the focus (so no arrow or action
# moves anything) and looks at the keys pressed each frame.
rebind = Rect(None, ui, [70, 30, 30], id="rebind-screen", left=32, top=72, width=192, height=48, zindex=630,
              hidden=True, onupdate="ui.getMenu('ingame')['pollKey'](frame)")
StaticTextrender(rebind, ui, "", "rebind-text", left=8, top=8)
StaticTextrender(rebind, ui, "[small][colour=white]ESCAPE: keep the old key[/colour][/small]", "rebind-hint",
                 left=8, top=30)
WAITING = {"name": None, "since": None}


def setLabel(id_, text):
    ui.getElement(id_ + "-text").setText("[colour=white]%s[/colour]" % text)


def volume(player):
    key, default = VOLUMES[player]
    value = app.getGameSetting(key, default)
    return value if isinstance(value, (int, float)) else default


def applyVolumes():
    audio = engine.Audio
    for player in VOLUMES:
        if audio is not None:
            audio.setPlayerVolume(player, volume(player))
    print("Volumes: music %.1f, sound %.1f" % (volume("music"), volume("sfx")))


def speedLabel():
    speed = app.getGameSetting("text_speed", 0.5)
    for label, value in SPEEDS:
        if isinstance(speed, (int, float)) and abs(value - speed) < 1e-6:
            return label
    return "Normal"


def keyLabel(key):
    return "SPACE" if key == " " else key


def showSettings():
    setLabel("set-music", "Music: %d%%" % round(volume("music") * 100))
    setLabel("set-sound", "Sound: %d%%" % round(volume("sfx") * 100))
    setLabel("set-speed", "Text speed: %s" % speedLabel())
    setLabel("set-scale", "Window: x%d" % engine.window_scale)
    setLabel("set-full", "Fullscreen: %s" % ("on" if engine.fullscreen else "off"))
    setLabel("set-keys", "Keys...")
    setLabel("set-back", "Back")


def showKeys():
    bound = engine.keyBindings()
    for name, label in GAME_KEYS:
        setLabel("key-" + name, "%s: %s" % (label, keyLabel(bound.get(name, "?"))))


def openSettings():
    ui.getElement("ingame-menu").hide()
    showSettings()
    ui.getElement("settings-menu").show()
    ui.getElement("set-music").focus()
    print("Settings opened")


def closeSettings():
    ui.getElement("settings-menu").hide()
    ui.getElement("ingame-menu").show()
    ui.getElement("menu-settings").focus()
    print("Settings closed")


def stepVolume(player, step):
    key, _ = VOLUMES[player]
    tenths = round(volume(player) * 10) + step
    if tenths > 10:
        tenths = 0
    value = max(0, min(10, tenths)) / 10.0
    app.setGameSetting(key, value, True)
    applyVolumes()
    showSettings()
    print("Settings: %s %.1f" % (key, value))


def nextSpeed(step):
    names = [n for n, _ in SPEEDS]
    nxt = SPEEDS[(names.index(speedLabel()) + step) % len(SPEEDS)]
    app.setGameSetting("text_speed", nxt[1], True)
    showSettings()
    print("Settings: text speed", nxt[0], nxt[1])


def nextScale(step):
    wanted = engine.window_scale + step
    if wanted < 1:
        wanted = 4
    got = engine.setWindowScale(wanted)
    if step > 0 and got < wanted:
        # As big as the desktop allows: round again from the smallest.
        got = engine.setWindowScale(1)
    showSettings()
    print("Settings: window scale", got)


def toggleFullscreen():
    engine.setFullscreen(not engine.fullscreen)
    showSettings()
    print("Settings: fullscreen", engine.fullscreen)


def openKeys():
    ui.getElement("settings-menu").hide()
    showKeys()
    ui.getElement("keys-menu").show()
    ui.getElement("key-action").focus()
    print("Keys opened")


def closeKeys():
    ui.getElement("keys-menu").hide()
    showSettings()
    ui.getElement("settings-menu").show()
    ui.getElement("set-keys").focus()
    print("Keys closed")


def askKey(name):
    WAITING["name"] = name
    WAITING["since"] = None
    label = dict(GAME_KEYS)[name]
    ui.getElement("rebind-text").setText("[colour=white]Press the new key for %s[/colour]" % label)
    ui.getElement("rebind-screen").show()
    ui.getElement("rebind-screen").focus()
    print("Keys: press the new key for", name)


def endAsk():
    name = WAITING["name"]
    WAITING["name"] = None
    ui.getElement("rebind-screen").hide()
    showKeys()
    ui.getElement("key-" + name).focus()


def pollKey(frame):
    name = WAITING["name"]
    if name is None:
        return
    # The press that opened this screen is not the answer: start from the next frame.
    if WAITING["since"] is None:
        WAITING["since"] = frame
        return
    for key in engine.Input.keys_pressed:
        if key == "ESCAPE":
            print("Keys: kept", name)
            endAsk()
            return
        if key in ("F12", "ALT", "CTRL", "SHIFT"):
            continue
        swapped = engine.bindKey(name, key)
        if swapped:
            print("Keys: %s is now %s; %s took its old key" % (name, keyLabel(key), swapped))
        else:
            print("Keys: %s is now %s" % (name, keyLabel(key)))
        endAsk()
        # The new key was pressed just now: it must not also act this frame.
        engine.Input.cancelAll()
        return


def resetKeys():
    engine.resetKeyBindings()
    showKeys()
    print("Keys: defaults", ", ".join("%s=%s" % (n, keyLabel(k)) for n, k in sorted(engine.keyBindings().items())))


def create(ui):
    applyVolumes()
    ui.getElement(TITLE_ITEMS[-1]).focus()
    ui.focus()
