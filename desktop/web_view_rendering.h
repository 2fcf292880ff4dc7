// How the window's web view draws its page.
#pragma once

#include <webkit2/webkit2.h>

namespace harvoke::desktop {

// Draws the page without accelerated compositing. The interface is a static document with
// short start-up animations; composited layers (GL textures, a rasteriser per core where
// there is no GPU, shaders compiled for each effect) cost it about a third more memory and
// several times the start-up CPU of a bare window (bench/window/window_cost), while buying
// nothing it shows.
void render_without_compositing(WebKitWebView* view);

}  // namespace harvoke::desktop
