#pragma once
// A white picture to draw on (cairo's image surface, 24-bit colour), text in
// a sans-serif face, and its PNG bytes.

#include <string>
#include <string_view>

#include <cairo.h>

#include "colormap.h"

namespace pictures {

class Canvas {
 public:
  // Throws std::runtime_error when cairo cannot make the surface.
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }

  void SetColor(const Rgb& c) const { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }
  // Text with its reference point at (x, y): `alignX` 0 left, 0.5 centre, 1
  // right; `alignY` 0 top, 0.5 middle, 1 baseline. `angle` in radians turns
  // it counter-clockwise about the reference point.
  void Text(double x, double y, std::string_view text, double size, double alignX = 0, double alignY = 1,
            double angle = 0, bool bold = false) const;
  double TextWidth(std::string_view text, double size, bool bold = false) const;

  // The picture as PNG bytes; throws std::runtime_error.
  std::string Png() const;

 private:
  int width_, height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Frees what cairo and fontconfig keep for every picture (font caches), so
// that a leak checker sees nothing left at exit. Only when no picture is
// being drawn; drawing afterwards sets them up again.
void ReleaseDrawingCaches();

// Calls ReleaseDrawingCaches() when it goes out of scope.
struct DrawingCachesReleaser {
  DrawingCachesReleaser() = default;
  DrawingCachesReleaser(const DrawingCachesReleaser&) = delete;
  DrawingCachesReleaser& operator=(const DrawingCachesReleaser&) = delete;
  ~DrawingCachesReleaser() { ReleaseDrawingCaches(); }
};

}  // namespace pictures
