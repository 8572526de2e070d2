#include "canvas.h"

#include <bit>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <fontconfig/fontconfig.h>
#include <png.h>

namespace pictures {

namespace {

void Face(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// libpng's output into a string, and its errors as a message and a jump
// back into Png().
struct PngOutput {
  std::string bytes;
  char error[160] = "";  // set without allocating, inside libpng
};

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  bool appended = true;
  try {
    out->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (const std::exception&) {
    appended = false;
  }
  // The jump only once the exception is done with.
  if (!appended) {
    std::snprintf(out->error, sizeof out->error, "%s", "not enough memory");
    png_longjmp(png, 1);
  }
}
void FlushPng(png_structp) {}
void PngError(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
  std::snprintf(out->error, sizeof out->error, "%s", message != nullptr ? message : "libpng failed");
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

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
  // libpng straight from the surface's words (0x00RRGGBB), the spare byte
  // stripped, with zlib's fastest setting and no row filter: a picture of
  // flat colours, whose rows repeat, comes out less than twice the size of
  // libpng's default setting in a fifth of the time.
  PngOutput out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("cannot encode the picture: not enough memory");
  }
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // Nothing with a destructor is made between here and the end of the
  // writing: libpng's errors jump back here.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, AppendPng, FlushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    if constexpr (std::endian::native == std::endian::little) {
      png_set_bgr(png);
      png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
      png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    for (int y = 0; y < height_; ++y) png_write_row(png, data + static_cast<ptrdiff_t>(y) * stride);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  if (out.error[0] != '\0') throw std::runtime_error(std::string("cannot encode the picture: ") + out.error);
  return std::move(out.bytes);
}

void ReleaseDrawingCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace pictures
