// The packer's own rules, without any I/O: names and identifiers that
// become file names, a D-Bus name and a WM_CLASS; settings given on the
// command line; the documents' validation as the runtime does it; what the
// packer reads from a site's page and manifest; the desktop entry, the
// Debian control file and the install record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kivo::pack {

// Reversed host labels plus "app" ("www.example.org" -> "org.example.app");
// characters an identifier may not hold become '-'.
std::string default_identifier(std::string_view host);

// Only [A-Za-z0-9._-], no "..", not starting with '.' or '-', at most 255
// bytes. The error names what is wrong.
Status check_identifier(std::string_view identifier);

// The same characters for the executable's file name.
Status check_binary_name(std::string_view name);

// The executable's file name, which --install puts in ~/.local/bin and so
// makes a command: the folder's own mainBinaryName when it has one, else
// the identifier itself. Nothing a site says (its name, its title) ever
// chooses a command.
std::string command_name(std::string_view identifier, const std::optional<std::string>& main_binary_name);

// A display name as the packer keeps it (the app's product name, which
// also names its web-view data folder): control characters, Unicode format
// characters (zero-width and bidirectional marks, General_Category Cf) and
// '/' are dropped, white space is trimmed and collapsed, at most 80 code
// points.
// Fails when the text is not UTF-8 or nothing is left, or it is "." or "..".
Result<std::string> clean_name(std::string_view name);

// Applies one "KEY=VALUE" of --set to a kivo.json document: KEY is a field
// of the first window entry or a top-level switch, VALUE its JSON text.
Status apply_setting(OrderedJson& kivo_document, std::string_view assignment);

// Every check the runtime makes on its documents before it opens a window,
// with the runtime's own texts: the two parsers, an empty window list, the
// first entry's url_type, and the access rules built from the capability.
Status validate_documents(std::string_view kivo_json, std::string_view app_json,
                          std::string_view capability_json);

// Whether a code point is a Unicode format character (General_Category Cf).
bool format_character(char32_t cp);

// What a site's start page says about itself (first occurrence wins).
// Linear in the page's size, whatever the markup. Names are cleaned
// (clean_name); one that cleans to nothing counts as not given.
struct PageHints {
  std::optional<std::string> title;
  std::optional<std::string> application_name;  // <meta name="application-name">
  std::optional<std::string> site_name;         // <meta property="og:site_name">
  std::optional<std::string> manifest;          // href of <link rel="manifest">
  // href of <link rel="icon"> or rel="shortcut icon": the one with the
  // largest declared sizes ("any" above all), else the first.
  std::optional<std::string> icon;
  std::optional<std::string> apple_touch_icon;  // href
  std::optional<std::string> theme_color;       // <meta name="theme-color">
};
PageHints scan_page(std::string_view html);

// The name a title gives: its leading segment, before the first " :: ",
// " | ", " - ", " — " or " – " ("Mail :: Welcome to Mail" names
// "Mail"), cleaned; the whole title when that segment is empty.
std::optional<std::string> title_name(std::string_view title);

// The name the page gives itself and where it says so: application-name,
// else og:site_name, else the title's leading segment. (The manifest's
// name comes before all of them.)
struct PageName {
  std::string name;
  std::string source;  // "application-name", "og:site_name" or "the page title"
};
std::optional<PageName> page_name(const PageHints& hints);

struct ManifestHints {
  std::optional<std::string> name;    // name, else short_name
  std::optional<std::string> icon;    // src of the largest square icon
  std::optional<std::string> theme_color;
};
ManifestHints read_manifest(std::string_view json);

// The side an icon's "sizes" declares: the largest square size, 1 << 20
// for "any" (scalable), -1 when it lists only sizes that are not square
// (or none that can be read).
long declared_size(std::string_view sizes);

// ICO files: a 6-byte header (0, type 1, the entry count) and a directory
// of 16-byte entries, each pointing at a bitmap (a BITMAPINFOHEADER and
// its pixels) or at a whole PNG.
bool ico_file(std::string_view bytes);
// The largest image of an ICO file (by the size its own header announces,
// then by bit depth), as bytes an image decoder reads on their own: a PNG
// entry's PNG, a bitmap entry as an ICO of that one entry. Entries whose
// data lies outside the file, that are neither, or that announce more than
// `largest_side` pixels a side are passed over; fails when none is left.
Result<std::string> largest_ico_image(std::string_view ico, unsigned largest_side);

// "#rgb" or "#rrggbb" as 0xRRGGBB.
std::optional<uint32_t> parse_hex_colour(std::string_view text);

// A colour derived from the host (stable across runs), as 0xRRGGBB: a hue
// from the host's bytes at a fixed saturation and lightness.
uint32_t monogram_colour(std::string_view host);

// WCAG 2 relative luminance of 0xRRGGBB (0 to 1), and the contrast ratio
// of two colours (1 to 21).
double relative_luminance(uint32_t rgb);
double contrast_ratio(uint32_t a, uint32_t b);

// The monogram letter's colour on `background`: white or black, whichever
// contrasts more. One of the two reaches at least 4.58:1 on any colour (a
// lighter "near-black" would leave mid greys such as #777777 under 4.5:1
// with both).
uint32_t monogram_ink(uint32_t background);

// The first letter or digit of `name` upper-cased (the first code point when
// it has none of those ASCII ones); "?" for an empty name.
std::string monogram_letter(std::string_view name);

// A value of a desktop entry key: '\\' and control characters escaped.
std::string desktop_value(std::string_view text);
// One argument of Exec: quoted when it needs it, with the entry's escapes.
std::string desktop_exec_argument(std::string_view path);

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::string exec;  // the executable's path or name
  std::string icon;  // an icon name or an absolute path
  std::string identifier;
};
std::string desktop_file(const DesktopEntry& entry);

// What the runtime needs beside the libraries it links: its web processes
// run in WebKitGTK's bubblewrap sandbox.
inline constexpr std::string_view kRuntimeDepends = "bubblewrap, xdg-dbus-proxy";

struct DebControl {
  std::string package;  // the binary name
  std::string version;
  std::string architecture;
  std::string depends;  // the libraries' packages; kRuntimeDepends follows
  std::string name;
  std::string url;
};
// Debian package names and versions are stricter than the packer's names:
// lower case, and a version that starts with a digit.
std::string debian_package_name(std::string_view binary_name);
std::string debian_version(std::string_view version);
std::string deb_control(const DebControl& control);

// The install record: one absolute path a line, "f <path>" for a file the
// packer wrote, "d <path>" for a folder it created.
struct Record {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};
std::string format_record(const Record& record);
Result<Record> parse_record(std::string_view text);

// The caches that the desktop's refresh tools keep for every app of a
// folder (mimeinfo.cache, icon-theme.cache): an install never records them
// and removal never deletes them, even when a record lists one.
bool shared_cache(std::string_view path);

// Whether a recorded path lies below one of the folders an install writes
// to; removal touches nothing else, whatever the record says.
bool recorded_path_allowed(std::string_view path, const std::vector<std::string>& roots);

}  // namespace kivo::pack
