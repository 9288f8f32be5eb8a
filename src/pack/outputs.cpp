// The files every output of an app holds, and the output into a folder.
#include "pack/packer.h"

namespace kivo::packer {

// The executable is the one entry flagged true; icons and the desktop entry keep the default false
// of OutputFile.
std::vector<OutputFile> app_files(const App& app, const std::string& executable, const std::string& icons_root,
                                  const std::string& desktop, const pack::DesktopEntry& entry) {
  std::vector<OutputFile> files = {{executable, app.executable, true}};
  for (unsigned size : kThemeIconSizes) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    // The dereference needs app.icons to hold a PNG for each size in kThemeIconSizes. Size 48, for
    // example, goes to <icons_root>/hicolor/48x48/apps/<identifier>.png.
    files.push_back({icons_root + "/hicolor/" + dir + "/apps/" + app.identifier + ".png", *app.icons.png(size)});
  }
  files.push_back({desktop, pack::desktop_file(entry)});
  return files;
}

Result<std::pair<std::string, std::string>> write_folder(const App& app, const std::string& out_dir, bool force) {
  const std::string executable = out_dir + "/" + app.binary;
  const std::string desktop = out_dir + "/" + app.identifier + ".desktop";
  // Must spell the same path that app_files builds for size 256, or the desktop entry would point
  // at no file.
  const std::string icon = out_dir + "/icons/hicolor/256x256/apps/" + app.identifier + ".png";
  auto files = app_files(app, executable, out_dir + "/icons", desktop,
                         {app.name, app.url, executable, icon, app.identifier});
  // No replaceable list is passed, so force applies to whatever file already has one of these
  // paths.
  if (auto written = write_outputs(files, force); !written) return fail(written.error());
  return std::pair{executable, desktop};
}

}  // namespace kivo::packer
