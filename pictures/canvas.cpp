#include "canvas.h"

#include <cmath>

#include <fontconfig/fontconfig.h>
#include <stdexcept>

namespace pictures {

namespace {

void Face(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_surface_status(surface_));
    cairo_surface_destroy(surface_);
    throw std::runtime_error("cannot make a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels: " + why);
  }
  cr_ = cairo_create(surface_);
  cairo_set_source_rgb(cr_, 1, 1, 1);
  cairo_paint(cr_);
}

Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void Canvas::Text(double x, double y, std::string_view text, double size, double alignX, double alignY,
                  double angle, bool bold) const {
  const std::string s(text);
  Face(cr_, size, bold);
  cairo_text_extents_t ext;
  cairo_text_extents(cr_, s.c_str(), &ext);
  cairo_font_extents_t font;
  cairo_font_extents(cr_, &font);
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  cairo_rotate(cr_, -angle);
  // The cap height stands for the text's height: digits and capitals line
  // up with a tick whatever letters hang below.
  const double capital = font.ascent * 0.72;
  cairo_move_to(cr_, -ext.x_advance * alignX, capital * (1 - alignY));
  cairo_show_text(cr_, s.c_str());
  cairo_restore(cr_);
}

double Canvas::TextWidth(std::string_view text, double size, bool bold) const {
  const std::string s(text);
  Face(cr_, size, bold);
  cairo_text_extents_t ext;
  cairo_text_extents(cr_, s.c_str(), &ext);
  return ext.x_advance;
}

std::string Canvas::Png() const {
  cairo_surface_flush(surface_);
  std::string bytes;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface_, Append, &bytes);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot encode the picture: ") + cairo_status_to_string(status));
  return bytes;
}

void ReleaseDrawingCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace pictures
