// What the menus add around the game's own panels, without changing what the
// game does: their own looped piece, and what the picture behind a panel
// leaves out (the spawn rings behind the menus and the panels over the middle
// of the view, and the blade behind the menus). Only what is drawn and
// heard changes: every object, flag and label stays as the game leaves it.
#pragma once

namespace tb {
class Engine;
}

// Called once the scene is built, with its panels hidden as at load.
void dressMenus(tb::Engine& e);
