// kivo-pack: turns a website (or a folder of the three documents) into a
// packed app: the runtime with the app's payload, a desktop entry and its
// icons; installs it for the user, removes it again, or builds a Debian
// package.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/pack.h"
#include "core/result.h"

namespace kivo::packer {

inline constexpr std::size_t kDocumentLimit = 16 << 20;

// Writes "kivo-pack: <line>" to the standard error stream.
void say(const std::string& line);

// One HTTP(S) GET with libcurl: the body, at most `limit` bytes, of a 2xx
// answer after at most 5 redirects; `final_url` is the URL answered.
Result<std::string> fetch(const std::string& url, std::size_t limit,
                          std::chrono::steady_clock::time_point deadline, std::string* final_url = nullptr);

// A square PNG per size.
struct IconSet {
  std::vector<std::pair<unsigned, std::string>> pngs;
  const std::string* png(unsigned size) const;
};
inline constexpr unsigned kWindowIconSizes[] = {16, 32, 48, 64, 128, 256};
inline constexpr unsigned kThemeIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// Fetches the site's start page, manifest and icons within one time budget.
struct SiteDefaults {
  std::optional<std::string> name;
  std::string name_source;  // for the report on stderr
  std::optional<IconSet> icons;
  std::string icon_source;
  std::optional<uint32_t> theme_colour;
  std::string failure;  // why the site gave nothing, when it did not answer
  std::vector<std::string> notes;  // icons refused on the way, one line each
};
SiteDefaults read_site(const std::string& url, std::chrono::milliseconds budget);

// Decodes an image (any format gdk-pixbuf reads, SVG too; of an ICO file
// its largest image), centres it on a transparent square and scales it to
// every size of both lists. An image that announces more than 4096 pixels
// a side is refused before it is decoded.
Result<IconSet> icons_from_image(const std::string& bytes);
// The generated icon: `letter` on a rounded square of `rgb`, in white or
// black, whichever contrasts more with it (pack::monogram_ink).
Result<IconSet> monogram_icons(const std::string& letter, uint32_t rgb);

// Files ----------------------------------------------------------------

struct OutputFile {
  std::string path;  // absolute
  std::string data;
  bool executable = false;
};

// Writes every file, or none when one of them exists already or a folder
// cannot be written; creates missing folders. With `force` an existing file
// is replaced, and when `replaceable` is given only a file it lists (the
// ones an install record says the packer wrote). A failure half-way
// removes what this call wrote and created.
Status write_outputs(const std::vector<OutputFile>& files, bool force,
                     const std::set<std::string>* replaceable = nullptr);

// Creates `path` and its missing parents (0755); returns the folders it
// created, parents first.
Result<std::vector<std::string>> make_folders(const std::string& path);

Result<std::string> read_file(const std::string& path, std::size_t limit);

// Runs a program and returns its standard output; fails with its error
// output when it cannot start or exits with another status than 0.
Result<std::string> run(const std::vector<std::string>& argv, const std::string& cwd = {});
bool have_program(const std::string& name);

// Outputs (outputs.cpp, install.cpp, deb.cpp) -------------------------------

// The packed app: what each output is made of.
struct App {
  std::string name, identifier, binary, version, url;
  std::string executable;  // runtime plus payload
  IconSet icons;
};

// The executable at `executable`, the theme icons under `icons_root`
// (<icons_root>/hicolor/<n>x<n>/apps/<identifier>.png) and the desktop
// entry `entry` at `desktop`, in that order.
std::vector<OutputFile> app_files(const App& app, const std::string& executable, const std::string& icons_root,
                                  const std::string& desktop, const pack::DesktopEntry& entry);

// Writes the app into `out_dir`: the executable, its icons under icons/ and
// its desktop entry. Returns the executable's and the entry's paths.
Result<std::pair<std::string, std::string>> write_folder(const App& app, const std::string& out_dir, bool force);

// An installed command must not shadow or replace one the user has: every
// folder of PATH (and ~/.local/bin) holding a file of that name fails,
// unless the packer wrote that file itself.
Status check_command_free(const std::string& command, const std::string& hint);

// Installs the app for the user (~/.local/bin, the data home's
// applications and icons) with an install record that lists what was
// written, and refreshes the desktop caches. Returns the executable's and
// the desktop entry's paths.
Result<std::pair<std::string, std::string>> install(const App& app, bool force);

// Removes what the identifier's install record lists, and the record.
Status uninstall(const std::string& identifier);

// Builds the app's Debian package in `out_dir`; returns its path.
Result<std::string> build_deb(const App& app, const std::string& out_dir, bool force);

}  // namespace kivo::packer
