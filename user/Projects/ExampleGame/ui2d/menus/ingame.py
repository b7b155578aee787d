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

SPEEDS = [("Slow", 0.34), ("Normal", 0.5), ("Fast", 1.0)]
MENU_ITEMS = ["menu-continue", "menu-save", "menu-speed", "menu-quit"]

# The menu key focuses "bottom_screen": an empty element that opens the menu when it gets the focus.
bottom = UIElement(None, ui, id="bottom_screen", width=1, height=1,
                   onfocus="ui.getMenu('ingame')['openMenu']()")
panel = Rect(None, ui, [16, 20, 44], id="ingame-menu", left=64, top=40, width=128, height=104, zindex=600,
             hidden=True)
StaticTextrender(panel, ui, "[colour=yellow]Menu[/colour]", "menu-title", left=8, top=4)
menu_list = List(panel, ui, id="menu-list", left=8, top=20, width=112, height=80, spacing=4)
item(menu_list, "menu-continue", "Continue", MENU_ITEMS, "ui.getMenu('ingame')['closeMenu']()")
item(menu_list, "menu-save", "Save", MENU_ITEMS, "ui.getMenu('ingame')['saveGame']()")
speed_item = item(menu_list, "menu-speed", "Text: Normal", MENU_ITEMS, "ui.getMenu('ingame')['nextSpeed']()")
item(menu_list, "menu-quit", "Quit", MENU_ITEMS, "ui.getMenu('ingame')['quitGame']()")
for name in MENU_ITEMS:
    ui.getElement(name).setCallback("cancel", "ui.getMenu('ingame')['closeMenu']()")


def speedLabel():
    speed = app.getGameSetting("text_speed", 0.5)
    for label, value in SPEEDS:
        if abs(value - speed) < 1e-6:
            return label
    return "Normal"


def showSpeed():
    ui.getElement("menu-speed-text").setText("[colour=white]Text: %s[/colour]" % speedLabel())


def openMenu():
    if not ui.getElement("title-screen").hidden:
        return
    showSpeed()
    ui.getElement("ingame-menu").show()
    ui.getElement("menu-continue").focus()
    ui.focus()
    print("Menu opened")


def closeMenu():
    ui.getElement("ingame-menu").hide()
    ui.focused_item = None
    ui.blur()
    print("Menu closed")


def saveGame():
    app.save()
    print("Menu: saved on", app.getSaveVar("map"), app.getSaveVar("node"))
    closeMenu()
    ui.createMessageAndDisplay("Game saved.", parent="screen")


def nextSpeed():
    label = speedLabel()
    names = [n for n, _ in SPEEDS]
    nxt = SPEEDS[(names.index(label) + 1) % len(SPEEDS)]
    app.setGameSetting("text_speed", nxt[1], True)
    showSpeed()
    print("Menu: text speed", nxt[0], nxt[1])


def quitGame():
    print("Menu: quit")
    app.quit()


def create(ui):
    ui.getElement(TITLE_ITEMS[-1]).focus()
    ui.focus()
