// The app's icons: any image gdk-pixbuf reads (a site's PNG, ICO or SVG, a
// file given on the command line) or the generated monogram, as square PNGs
// in the sizes of the window icon list and of the hicolor theme.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <set>

#include "core/pack.h"
#include "glib/gutil.h"
#include "pack/packer.h"

namespace kivo::packer {
namespace {

// The largest side an image is decoded at; icons need no more.
constexpr int kLargest = 512;

// The largest side an image may announce. Its header's size is known
// before the decoder allocates anything, and some decoders (PNG's) first
// decode the whole picture and only then scale it: a few kilobytes of a
// 30000x30000 PNG would take gigabytes. A larger image is refused there.
constexpr int kLargestAccepted = 4096;

struct Announced {
  int width = 0, height = 0;
  bool known = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer user) {
  auto* announced = static_cast<Announced*>(user);
  *announced = {width, height, true};
  if (width > kLargestAccepted || height > kLargestAccepted) {
    // A size of 0 stops the decoders that would decode the full picture;
    // the vector one draws a single pixel instead.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (width <= kLargest && height <= kLargest) return;
  const double scale = static_cast<double>(kLargest) / std::max(width, height);
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                             std::max(1, static_cast<int>(height * scale)));
}

Result<std::string> png_bytes(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    return fail(take_error(error, "cannot write PNG"));
  }
  const GCharPtr owned(buffer);
  return std::string(buffer, size);
}

// Centres `image` on a transparent square and scales it to every size.
Result<IconSet> icons_from_pixbuf(GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int side = std::max(width, height);
  auto square = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side));
  gdk_pixbuf_fill(square.get(), 0x00000000);
  {
    auto with_alpha = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0));
    gdk_pixbuf_copy_area(with_alpha.get(), 0, 0, width, height, square.get(), (side - width) / 2,
                         (side - height) / 2);
  }

  std::set<unsigned> sizes(std::begin(kWindowIconSizes), std::end(kWindowIconSizes));
  sizes.insert(std::begin(kThemeIconSizes), std::end(kThemeIconSizes));
  IconSet set;
  for (unsigned size : sizes) {
    auto scaled = static_cast<int>(size) == side
                      ? GPtr<GdkPixbuf>::ref(square.get())
                      : GPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(square.get(), static_cast<int>(size),
                                                                       static_cast<int>(size), GDK_INTERP_HYPER));
    auto png = png_bytes(scaled.get());
    if (!png) return fail(png.error());
    set.pngs.emplace_back(size, std::move(*png));
  }
  return set;
}

}  // namespace

const std::string* IconSet::png(unsigned size) const {
  for (const auto& [s, bytes] : pngs) {
    if (s == size) return &bytes;
  }
  return nullptr;
}

Result<IconSet> icons_from_image(const std::string& input) {
  if (input.empty()) return fail("not an image: the file is empty");
  // gdk-pixbuf's ICO loader picks an image of its own choosing, refuses
  // PNG entries ("Compressed icons are not supported") and, when an ICO
  // holds both kinds, may decode a bitmap entry from the wrong bytes: the
  // largest entry is taken out here and decoded on its own.
  std::string largest;
  if (pack::ico_file(input)) {
    auto image = pack::largest_ico_image(input, kLargestAccepted);
    if (!image) return fail(image.error());
    largest = std::move(*image);
  }
  const std::string& bytes = largest.empty() ? input : largest;
  auto loader = GPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  Announced announced;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &announced);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                    &error);
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr) && ok;
  GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  const std::string message = take_error(error, "unknown format");
  // A decoder that never announced a size is judged by what it made.
  if (!announced.known && image) announced = {gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), true};
  if (announced.known && (announced.width > kLargestAccepted || announced.height > kLargestAccepted)) {
    return fail("the image is " + std::to_string(announced.width) + "x" + std::to_string(announced.height) +
                " pixels; an icon may have at most " + std::to_string(kLargestAccepted) + " a side");
  }
  if (!image) return fail("not an image: " + message);
  return icons_from_pixbuf(image);
}

Result<IconSet> monogram_icons(const std::string& letter, uint32_t rgb) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLargest, kLargest);
  cairo_t* cr = cairo_create(surface);
  const double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
  // A rounded square with a margin, as launcher icons are drawn.
  const double margin = 32, radius = 96, size = kLargest - 2 * margin;
  cairo_new_sub_path(cr);
  cairo_arc(cr, margin + size - radius, margin + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, margin + size - radius, margin + size - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, margin + radius, margin + size - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, margin + radius, margin + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill(cr);

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 280);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, letter.c_str(), &extents);
  cairo_move_to(cr, kLargest / 2.0 - extents.width / 2 - extents.x_bearing,
                kLargest / 2.0 - extents.height / 2 - extents.y_bearing);
  const uint32_t ink = pack::monogram_ink(rgb);
  cairo_set_source_rgb(cr, ((ink >> 16) & 0xff) / 255.0, ((ink >> 8) & 0xff) / 255.0, (ink & 0xff) / 255.0);
  cairo_show_text(cr, letter.c_str());
  cairo_surface_flush(surface);

  // Cairo's premultiplied native-endian ARGB to gdk-pixbuf's RGBA.
  auto image = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kLargest, kLargest));
  const int from_stride = cairo_image_surface_get_stride(surface), to_stride = gdk_pixbuf_get_rowstride(image.get());
  const unsigned char* from = cairo_image_surface_get_data(surface);
  guchar* to = gdk_pixbuf_get_pixels(image.get());
  for (int y = 0; y < kLargest; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(from + y * from_stride);
    for (int x = 0; x < kLargest; ++x) {
      const uint32_t argb = row[x];
      const unsigned alpha = argb >> 24;
      guchar* pixel = to + y * to_stride + x * 4;
      for (int c = 0; c < 3; ++c) {
        const unsigned value = (argb >> (16 - 8 * c)) & 0xff;
        pixel[c] = static_cast<guchar>(alpha ? (value * 255 + alpha / 2) / alpha : 0);
      }
      pixel[3] = static_cast<guchar>(alpha);
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return icons_from_pixbuf(image.get());
}

}  // namespace kivo::packer
