// Installing an app for the user and removing it again: the files under
// ~/.local, the install record that lists what the packer wrote, and the
// desktop caches.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/pack.h"
#include "pack/packer.h"

namespace kivo::packer {
namespace {

namespace fs = std::filesystem;

std::string data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  return std::string(g_get_home_dir()) + "/.local/share";
}

std::string bin_home() { return std::string(g_get_home_dir()) + "/.local/bin"; }

std::string record_path(const std::string& identifier) {
  return data_home() + "/kivo-pack/installed/" + identifier + ".list";
}

// The files that the install records of every identifier list, by device
// and inode: what the packer wrote.
std::set<std::pair<dev_t, ino_t>> recorded_files() {
  std::set<std::pair<dev_t, ino_t>> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_home() + "/kivo-pack/installed", error)) {
    if (entry.path().extension() != ".list") continue;
    auto text = read_file(entry.path().string(), kDocumentLimit);
    auto record = text ? pack::parse_record(*text) : Result<pack::Record>(fail(text.error()));
    if (!record) continue;
    for (const std::string& file : record->files) {
      struct stat info {};
      if (::stat(file.c_str(), &info) == 0) out.insert({info.st_dev, info.st_ino});
    }
  }
  return out;
}

std::vector<std::string> missing_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    std::vector<std::string> chain;
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
      std::error_code error;
      if (fs::exists(folder, error)) break;
      chain.push_back(folder.string());
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (std::find(out.begin(), out.end(), *it) == out.end()) out.push_back(*it);
    }
  }
  return out;
}

void refresh_desktop(const std::string& applications, const std::string& hicolor) {
  if (have_program("update-desktop-database") && fs::is_directory(applications)) {
    if (auto done = run({"update-desktop-database", "-q", applications}); !done) say(done.error());
  }
  if (have_program("gtk-update-icon-cache") && fs::is_directory(hicolor)) {
    if (auto done = run({"gtk-update-icon-cache", "-q", "-t", "-f", hicolor}); !done) say(done.error());
  }
}

}  // namespace

Status check_command_free(const std::string& command, const std::string& hint) {
  std::vector<std::string> folders = {bin_home()};
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) folders.emplace_back(folder);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  const auto ours = recorded_files();
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/" + command;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 && ::lstat(candidate.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) || ours.count({info.st_dev, info.st_ino})) continue;
    return fail("the command name \"" + command + "\" is taken: " + candidate +
                " was not installed by kivo-pack, and it is left alone; " + hint);
  }
  return {};
}

Status uninstall(const std::string& identifier) {
  const std::string record_file = record_path(identifier);
  auto text = read_file(record_file, kDocumentLimit);
  if (!text) return fail(identifier + " is not installed (no install record " + record_file + ")");
  auto record = pack::parse_record(*text);
  if (!record) return fail(record_file + ": " + record.error());
  const std::string data = data_home();
  const std::vector<std::string> roots = {data, bin_home(), std::string(g_get_home_dir()) + "/.local"};
  for (const std::string& file : record->files) {
    // Records of older versions may list the shared caches: other apps'
    // entries are in them, so they are refreshed below, never deleted.
    if (pack::shared_cache(file)) continue;
    if (!pack::recorded_path_allowed(file, roots)) {
      say("left alone, outside the install folders: " + file);
      continue;
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) say("cannot remove " + file + ": " + std::strerror(errno));
  }
  ::unlink(record_file.c_str());
  // Folders the install created go when they are empty again.
  for (auto it = record->folders.rbegin(); it != record->folders.rend(); ++it) {
    // rmdir removes only empty folders; ~/.local itself may be one the
    // install created.
    if (pack::recorded_path_allowed(*it, {data, g_get_home_dir()})) ::rmdir(it->c_str());
  }
  // Caches that were there before the install now list a missing app.
  const std::string applications = data + "/applications", hicolor = data + "/icons/hicolor";
  if (fs::exists(applications + "/mimeinfo.cache") || fs::exists(hicolor + "/icon-theme.cache")) {
    refresh_desktop(fs::exists(applications + "/mimeinfo.cache") ? applications : "",
                    fs::exists(hicolor + "/icon-theme.cache") ? hicolor : "");
  }
  std::printf("Removed %s\n", identifier.c_str());
  return {};
}

Result<std::pair<std::string, std::string>> install(const App& app, bool force) {
  const std::string data = data_home();
  const std::string applications = data + "/applications", hicolor = data + "/icons/hicolor";
  const std::string executable = bin_home() + "/" + app.binary;
  const std::string desktop = applications + "/" + app.identifier + ".desktop";
  std::vector<OutputFile> files =
      app_files(app, executable, data + "/icons", desktop, {app.name, app.url, executable, app.identifier, app.identifier});
  const std::string record_file = record_path(app.identifier);
  if (fs::exists(record_file) && !force) {
    return fail(app.identifier + " is installed already (" + record_file + "); --force replaces it");
  }
  // --force replaces only what this identifier's record says the packer
  // wrote (and the record itself); files it names that this install no
  // longer writes stay listed, so that --uninstall still removes them.
  pack::Record previous;
  if (fs::exists(record_file)) {
    auto text = read_file(record_file, kDocumentLimit);
    auto parsed = text ? pack::parse_record(*text) : Result<pack::Record>(fail(text.error()));
    if (!parsed) return fail(record_file + ": " + parsed.error());
    previous = std::move(*parsed);
  }
  std::set<std::string> replaceable(previous.files.begin(), previous.files.end());
  replaceable.insert(record_file);
  std::vector<std::string> paths;
  for (const OutputFile& file : files) {
    if (file.path.find('\n') != std::string::npos) {
      return fail("cannot install under a path holding a line break: " + file.path);
    }
    paths.push_back(file.path);
  }
  pack::Record record;
  record.files = paths;
  for (const std::string& file : previous.files) {
    if (!pack::shared_cache(file) && std::find(paths.begin(), paths.end(), file) == paths.end()) {
      record.files.push_back(file);
    }
  }
  paths.push_back(record_file);
  record.folders = previous.folders;
  for (const std::string& folder : missing_folders(paths)) {
    if (std::find(record.folders.begin(), record.folders.end(), folder) == record.folders.end()) {
      record.folders.push_back(folder);
    }
  }
  files.push_back({record_file, pack::format_record(record)});
  if (auto written = write_outputs(files, force, &replaceable); !written) return fail(written.error());
  // The caches the refresh writes are shared by every app of the folder:
  // the record never lists them.
  refresh_desktop(applications, hicolor);
  return std::pair{executable, desktop};
}

}  // namespace kivo::packer
