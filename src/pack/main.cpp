// kivo-pack URL [--name NAME] [--id IDENTIFIER] [--icon FILE|URL] [--set KEY=VALUE ...]
//           [--config DIR] [--out DIR] [--install | --uninstall] [--deb] [--force]
//           [--offline] [--runtime FILE] [--unchecked]
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <span>

#include "core/config.h"
#include "core/embedded.h"
#include "core/json.h"
#include "core/pack.h"
#include "core/payload.h"
#include "core/url.h"
#include "glib/gutil.h"
#include "pack/packer.h"

namespace kivo::embedded {
std::span<const File> pack_templates();
}

namespace kivo::packer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: kivo-pack URL [--name NAME] [--id IDENTIFIER] [--icon FILE|URL] [--set KEY=VALUE ...]\n"
    "                 [--config DIR] [--out DIR] [--install | --uninstall] [--deb] [--force]\n"
    "                 [--offline] [--runtime FILE] [--unchecked]\n";
constexpr auto kSiteBudget = std::chrono::seconds(5);
constexpr std::size_t kDocumentLimit = 16 << 20;
constexpr std::size_t kFileLimit = 256 << 20;

struct Options {
  std::optional<std::string> url, name, id, icon, config, out, runtime;
  std::vector<std::string> settings;
  bool install = false, uninstall = false, deb = false, force = false, offline = false, unchecked = false;
};

void say(const std::string& line) { std::fprintf(stderr, "kivo-pack: %s\n", line.c_str()); }

std::string_view template_file(std::string_view name) {
  for (const embedded::File& file : embedded::pack_templates()) {
    if (name == file.path) return file.data;
  }
  return {};
}

Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  std::map<std::string, std::optional<std::string>*> valued = {
      {"--name", &options.name}, {"--id", &options.id},   {"--icon", &options.icon},
      {"--config", &options.config}, {"--out", &options.out}, {"--runtime", &options.runtime}};
  std::map<std::string, bool*> flags = {{"--install", &options.install}, {"--uninstall", &options.uninstall},
                                        {"--deb", &options.deb},         {"--force", &options.force},
                                        {"--offline", &options.offline}, {"--unchecked", &options.unchecked}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inline_value;
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      inline_value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    if (arg == "--help" || arg == "-h") return fail("");
    if (auto flag = flags.find(arg); flag != flags.end() && !inline_value) {
      *flag->second = true;
    } else if (auto it = valued.find(arg); it != valued.end() || arg == "--set") {
      if (!inline_value && i + 1 >= argc) return fail(arg + " needs a value");
      std::string value = inline_value ? *inline_value : argv[++i];
      if (arg == "--set") {
        options.settings.push_back(value);
      } else {
        if (*it->second) return fail(arg + " is given twice");
        *it->second = value;
      }
    } else if (arg.starts_with("-")) {
      return fail("unknown option " + arg);
    } else if (options.url) {
      return fail("more than one URL: " + arg);
    } else {
      options.url = arg;
    }
  }
  if (options.install && options.uninstall) return fail("--install and --uninstall exclude each other");
  if (!options.url && !options.config && !(options.uninstall && options.id)) {
    return fail("a URL (or --config DIR) is needed");
  }
  return options;
}

// The start URL as given; "example.org" means https://example.org/.
Result<Url> start_url(std::string text) {
  if (text.find(':') == std::string::npos) text = "https://" + text;
  auto url = Url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
    return fail(text + " is not an http or https URL");
  }
  return url;
}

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

// An installed command must not shadow or replace one the user has: every
// folder of PATH (and ~/.local/bin) holding a file of that name fails,
// unless the packer wrote that file itself.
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

int uninstall(const std::string& identifier) {
  const std::string record_file = record_path(identifier);
  auto text = read_file(record_file, kDocumentLimit);
  if (!text) {
    say(identifier + " is not installed (no install record " + record_file + ")");
    return 1;
  }
  auto record = pack::parse_record(*text);
  if (!record) {
    say(record_file + ": " + record.error());
    return 1;
  }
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
  return 0;
}

std::string gzip(const std::string& data) {
  auto compressor = GPtr<GZlibCompressor>::adopt(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
  auto memory = GPtr<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  auto stream = GPtr<GOutputStream>::adopt(g_converter_output_stream_new(memory.get(), G_CONVERTER(compressor.get())));
  g_output_stream_write_all(stream.get(), data.data(), data.size(), nullptr, nullptr, nullptr);
  g_output_stream_close(stream.get(), nullptr, nullptr);
  auto* bytes = G_MEMORY_OUTPUT_STREAM(memory.get());
  return std::string(static_cast<const char*>(g_memory_output_stream_get_data(bytes)),
                     g_memory_output_stream_get_data_size(bytes));
}

std::string md5(const std::string& data) {
  const GCharPtr hex(
      g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(data.data()), data.size()));
  return hex.get();
}

struct App {
  std::string name, identifier, binary, version, url;
  std::string executable;  // runtime plus payload
  IconSet icons;
};

std::vector<OutputFile> theme_icons(const App& app, const std::string& icons_root) {
  std::vector<OutputFile> files;
  for (unsigned size : kThemeIconSizes) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    files.push_back({icons_root + "/hicolor/" + dir + "/apps/" + app.identifier + ".png", *app.icons.png(size)});
  }
  return files;
}

Result<std::string> build_deb(const App& app, const std::string& out_dir, bool force) {
  char pattern[] = "/tmp/kivo-pack-deb-XXXXXX";
  if (!::mkdtemp(pattern)) return fail(std::string("cannot create a temporary folder: ") + std::strerror(errno));
  const std::string stage = pattern;
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code error;
      fs::remove_all(path, error);
    }
  } cleanup{stage};
  ::chmod(stage.c_str(), 0755);

  const std::string package = pack::debian_package_name(app.binary);
  const std::string version = pack::debian_version(app.version);
  auto arch = run({"dpkg", "--print-architecture"});
  if (!arch) return fail(arch.error());
  std::string architecture = *arch;
  while (!architecture.empty() && (architecture.back() == '\n' || architecture.back() == ' ')) architecture.pop_back();

  std::vector<OutputFile> files;
  files.push_back({stage + "/usr/bin/" + app.binary, app.executable, true});
  files.push_back({stage + "/usr/share/applications/" + app.identifier + ".desktop",
                   pack::desktop_file({app.name, app.url, app.binary, app.identifier, app.identifier})});
  for (OutputFile& icon : theme_icons(app, stage + "/usr/share/icons")) files.push_back(std::move(icon));
  const std::string doc = stage + "/usr/share/doc/" + package;
  files.push_back({doc + "/copyright",
                   "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                   "Upstream-Name: " + package + "\n\n"
                   "Files: *\nCopyright: the authors of " + app.url + " and of the Kivo runtime\n"
                   "License: other\n A desktop app for " + app.url + ", packed by kivo-pack.\n"});
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
  files.push_back({doc + "/changelog.gz",
                   gzip(package + " (" + version + ") unstable; urgency=medium\n\n  * Packed by kivo-pack.\n\n"
                        " -- Kivo packer <kivo-pack@example.org>  " + date + "\n")});
  if (auto written = write_outputs(files, false); !written) return fail(written.error());

  // Depends: the packages of the libraries the runtime links, with the
  // versions their symbols need, as Debian's own tool computes them.
  char shlibs_pattern[] = "/tmp/kivo-pack-shlibs-XXXXXX";
  if (!::mkdtemp(shlibs_pattern)) return fail(std::string("cannot create a temporary folder: ") + std::strerror(errno));
  const std::string shlibs_dir = shlibs_pattern;
  Cleanup shlibs_cleanup{shlibs_dir};
  if (auto control = write_outputs({{shlibs_dir + "/debian/control",
                                     "Source: " + package + "\n\nPackage: " + package + "\nArchitecture: any\n"}},
                                   false);
      !control) {
    return fail(control.error());
  }
  auto shlibs = run({"dpkg-shlibdeps", "-O", "-e" + stage + "/usr/bin/" + app.binary}, shlibs_dir);
  if (!shlibs) return fail(shlibs.error());
  std::string depends;
  if (auto at = shlibs->find("shlibs:Depends="); at != std::string::npos) {
    depends = shlibs->substr(at + 15);
    depends = depends.substr(0, depends.find('\n'));
  }

  uintmax_t bytes = 0;
  std::string sums;
  for (const OutputFile& file : files) {
    bytes += file.data.size();
    sums += md5(file.data) + "  " + file.path.substr(stage.size() + 1) + "\n";
  }
  std::string control = pack::deb_control({package, version, architecture, depends, app.name, app.url});
  control.insert(control.find("Depends:") == std::string::npos ? control.find("Section:") : control.find("Depends:"),
                 "Installed-Size: " + std::to_string((bytes + 1023) / 1024) + "\n");
  if (auto written = write_outputs({{stage + "/DEBIAN/control", control}, {stage + "/DEBIAN/md5sums", sums}}, false);
      !written) {
    return fail(written.error());
  }
  const std::string target = out_dir + "/" + package + "_" + version + "_" + architecture + ".deb";
  if (fs::exists(fs::symlink_status(target)) && !force) return fail(target + " exists already; --force replaces it");
  auto made = make_folders(out_dir);
  if (!made) return fail(made.error());
  const std::string temp = out_dir + "/." + package + ".deb.tmp";
  auto built = run({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, temp});
  std::string failure;
  if (!built) {
    failure = built.error();
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    failure = "cannot write " + target + ": " + std::strerror(errno);
  }
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    for (auto it = made->rbegin(); it != made->rend(); ++it) ::rmdir(it->c_str());
    return fail(failure);
  }
  return target;
}

// Packaged local pages: every regular file below the folder, in name order
// so that the same folder always gives the same bytes.
Result<std::vector<payload::NamedFile>> local_pages(const fs::path& folder) {
  std::vector<payload::NamedFile> pages;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return pages;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    auto data = read_file(it->path().string(), kFileLimit);
    if (!data) return fail(data.error());
    pages.push_back({relative, std::move(*data)});
  }
  if (error) return fail("cannot list " + folder.string() + ": " + error.message());
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return pages;
}

std::string own_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

int pack(const Options& options) {
  // Documents: a folder of them, or the built-in ones for a site.
  OrderedJson kivo_document, app_document;
  // A folder's texts as written, kept when nothing changes them.
  std::optional<std::pair<OrderedJson, std::string>> kivo_original, app_original;
  std::string capability(template_file("capability.json"));
  fs::path config_dir;
  if (options.config) {
    config_dir = fs::absolute(*options.config).lexically_normal();
    auto kivo_text = read_file((config_dir / "kivo.json").string(), kDocumentLimit);
    auto app_text = read_file((config_dir / "app.json").string(), kDocumentLimit);
    if (!kivo_text || !app_text) {
      say(!kivo_text ? kivo_text.error() : app_text.error());
      return 1;
    }
    auto kivo_json = parse_ordered_json_strict(*kivo_text);
    if (!kivo_json) {
      say("Failed to parse kivo config: " + kivo_json.error());
      return 1;
    }
    auto app_json = parse_ordered_json_strict(*app_text);
    if (!app_json || !app_json->is_object()) {
      say("Failed to parse the app metadata document (app.json): " +
          (app_json ? std::string("invalid type: expected struct AppMetadata") : app_json.error()));
      return 1;
    }
    kivo_document = std::move(*kivo_json);
    app_document = std::move(*app_json);
    kivo_original.emplace(kivo_document, std::move(*kivo_text));
    app_original.emplace(app_document, std::move(*app_text));
    if (fs::exists(config_dir / "capability.json")) {
      auto text = read_file((config_dir / "capability.json").string(), kDocumentLimit);
      if (!text) {
        say(text.error());
        return 1;
      }
      capability = std::move(*text);
    }
  } else {
    kivo_document = OrderedJson::parse(template_file("kivo.json"));
    app_document = OrderedJson::object();
  }

  // The start URL.
  std::optional<Url> url;
  if (options.url) {
    auto parsed = start_url(*options.url);
    if (!parsed) {
      say(parsed.error());
      return 1;
    }
    url = *parsed;
    if (kivo_document.is_object() && kivo_document.contains("windows") && kivo_document["windows"].is_array() &&
        !kivo_document["windows"].empty()) {
      kivo_document["windows"][0]["url"] = url->href();
      kivo_document["windows"][0]["url_type"] = "web";
    }
  } else if (auto config = parse_kivo_config(kivo_document.dump()); config && !config->windows.empty()) {
    if (auto parsed = Url::parse(config->windows.front().url);
        parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) {
      url = *parsed;
    }
  }
  const std::string host = url ? url->host() : "";

  auto metadata_text = [&](const char* key) -> std::optional<std::string> {
    auto it = app_document.find(key);
    if (it != app_document.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };

  // The identifier first: uninstalling needs nothing else.
  std::string identifier = options.id ? *options.id
                           : metadata_text("identifier") ? *metadata_text("identifier")
                                                         : pack::default_identifier(host);
  if (auto status = pack::check_identifier(identifier); !status) {
    say(status.error());
    return 1;
  }
  if (options.uninstall) return uninstall(identifier);

  // The executable's name: never anything the site says.
  const std::string binary = pack::command_name(identifier, metadata_text("mainBinaryName"));
  if (auto status = pack::check_binary_name(binary); !status) {
    say(status.error());
    return 1;
  }
  if (options.install) {
    if (auto status = check_command_free(binary, metadata_text("mainBinaryName") ? "choose another mainBinaryName"
                                                                                 : "choose another --id");
        !status) {
      say(status.error());
      return 1;
    }
  }

  for (const std::string& setting : options.settings) {
    if (auto status = pack::apply_setting(kivo_document, setting); !status) {
      say(status.error());
      return 1;
    }
  }

  // A bad document or setting fails before the site is asked anything.
  {
    OrderedJson provisional = app_document;
    provisional["identifier"] = identifier;
    if (auto status = pack::validate_documents(kivo_document.dump(), provisional.dump(), capability);
        !status && !options.unchecked) {
      say(status.error());
      return 1;
    }
  }

  const fs::path out = fs::absolute(options.out.value_or(".")).lexically_normal();
  const std::string out_dir = out.string().ends_with("/") && out.string().size() > 1
                                  ? out.string().substr(0, out.string().size() - 1)
                                  : out.string();
  if (options.out || !options.install) {
    // A missing --out folder is made with the outputs (with its parents);
    // what exists of its path must be folders, and the nearest existing
    // one writable.
    fs::path existing = out;
    for (std::error_code error; !fs::exists(fs::symlink_status(existing, error)) && existing != existing.root_path();) {
      existing = existing.parent_path();
    }
    const std::string shown = existing == out ? out_dir : existing.string();
    if (!fs::is_directory(existing)) {
      say(shown + " is not a folder");
      return 1;
    }
    std::string probe = shown + "/.kivo-pack-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
      say("cannot write in " + shown + ": " + std::strerror(errno));
      return 1;
    }
    ::close(fd);
    ::unlink(probe.c_str());
  }

  // The name and the icon: the command line, the folder, the site, or the
  // host and a monogram.
  std::optional<std::string> name;
  if (options.name) {
    auto clean = pack::clean_name(*options.name);
    if (!clean || *clean != *options.name) {
      say("--name " + *options.name + ": " +
          (clean ? std::string("a name holds no control characters, '/' or '\\' and no outer spaces") : clean.error()));
      return 1;
    }
    name = *clean;
  } else if (auto product = metadata_text("productName")) {
    name = *product;
  }
  std::optional<IconSet> icons;
  std::string icon_source;
  if (options.icon) {
    std::string bytes;
    if (options.icon->find("://") != std::string::npos) {
      if (options.offline) {
        say("--icon " + *options.icon + ": a URL needs the network, and --offline was given");
        return 1;
      }
      auto fetched = fetch(*options.icon, 4 << 20, std::chrono::steady_clock::now() + kSiteBudget);
      if (!fetched) {
        say("--icon " + *options.icon + ": " + fetched.error());
        return 1;
      }
      bytes = std::move(*fetched);
    } else {
      auto read = read_file(*options.icon, 16 << 20);
      if (!read) {
        say("--icon: " + read.error());
        return 1;
      }
      bytes = std::move(*read);
    }
    auto set = icons_from_image(bytes);
    if (!set) {
      say("--icon " + *options.icon + ": " + set.error());
      return 1;
    }
    icons = std::move(*set);
    icon_source = *options.icon;
  } else if (options.config) {
    for (const char* file : {"icon.svg", "icon.png"}) {
      if (!fs::exists(config_dir / file)) continue;
      auto read = read_file((config_dir / file).string(), 16 << 20);
      auto set = read ? icons_from_image(*read) : Result<IconSet>(fail(read.error()));
      if (!set) {
        say((config_dir / file).string() + ": " + set.error());
        return 1;
      }
      icons = std::move(*set);
      icon_source = (config_dir / file).string();
      break;
    }
  }
  std::optional<uint32_t> colour;
  if ((!name || !icons) && url) {
    if (options.offline) {
      say("offline: " + std::string(!name ? "name from the host name" : "") + (!name && !icons ? ", " : "") +
          (!icons ? "generated monogram icon" : ""));
    } else {
      SiteDefaults site = read_site(url->href(), kSiteBudget);
      for (const std::string& note : site.notes) say(note);
      if (!site.failure.empty()) {
        say("site not reachable (" + site.failure + "): " + std::string(!name ? "name from the host name" : "") +
            (!name && !icons ? ", " : "") + (!icons ? "generated monogram icon" : ""));
      }
      if (!name && site.name) {
        name = site.name;
        say("name \"" + *name + "\" from " + site.name_source);
      }
      if (!icons && site.icons) {
        icons = std::move(site.icons);
        icon_source = site.icon_source;
      }
      colour = site.theme_colour;
      if (site.failure.empty() && !name) say("the site names itself nowhere: name from the host name");
      if (site.failure.empty() && !icons) say("no icon on the site: generated monogram icon");
    }
  }
  if (!name) name = host.empty() ? identifier : host;
  if (icons) {
    if (!options.icon && !options.config) say("icon from " + icon_source);
  } else {
    auto monogram = monogram_icons(pack::monogram_letter(*name), colour.value_or(pack::monogram_colour(host.empty() ? identifier : host)));
    if (!monogram) {
      say("cannot draw the monogram icon: " + monogram.error());
      return 1;
    }
    icons = std::move(*monogram);
  }

  // The metadata document.
  if (options.name || !app_document.contains("productName")) app_document["productName"] = *name;
  app_document["identifier"] = identifier;
  if (!app_document.contains("version")) app_document["version"] = "1.0.0";
  app_document["mainBinaryName"] = binary;

  const std::string kivo_text = kivo_original && kivo_original->first == kivo_document
                                    ? kivo_original->second
                                    : kivo_document.dump(2) + "\n";
  const std::string app_text =
      app_original && app_original->first == app_document ? app_original->second : app_document.dump(2) + "\n";
  // --unchecked packs documents that the runtime will refuse at start: the
  // test apps that show how it does.
  if (auto status = pack::validate_documents(kivo_text, app_text, capability); !status && !options.unchecked) {
    say(status.error());
    return 1;
  }
  auto metadata = parse_app_metadata(app_text);
  if (!metadata) {
    say("Failed to parse the app metadata document (app.json): " + metadata.error());
    return 1;
  }

  payload::Contents contents{kivo_text, app_text, capability, {}, {}};
  if (options.config && metadata->frontend_dist) {
    auto pages = local_pages(config_dir / *metadata->frontend_dist);
    if (!pages) {
      say(pages.error());
      return 1;
    }
    contents.pages = std::move(*pages);
  }
  for (unsigned size : kWindowIconSizes) contents.icons.push_back({size, *icons->png(size)});
  auto payload_bytes = payload::write_payload(contents);
  if (!payload_bytes) {
    say(payload_bytes.error());
    return 1;
  }

  const std::string runtime_path = options.runtime ? *options.runtime : own_folder() + "/kivo-runtime";
  auto runtime = read_file(runtime_path, kFileLimit);
  if (!runtime) {
    say("the runtime: " + runtime.error());
    return 1;
  }
  if (runtime->size() >= payload::kTrailerSize &&
      runtime->compare(runtime->size() - payload::kTrailerSize, payload::kMagic.size(), payload::kMagic) == 0) {
    say("the runtime " + runtime_path + " is a packed app already");
    return 1;
  }

  App app{*name, identifier, binary, metadata->version.value_or("1.0.0"), url ? url->href() : "",
          *runtime + *payload_bytes, std::move(*icons)};


  if (!options.install && !options.deb) {
    const std::string executable = out_dir + "/" + binary;
    std::vector<OutputFile> files = {{executable, app.executable, true}};
    for (OutputFile& icon : theme_icons(app, out_dir + "/icons")) files.push_back(std::move(icon));
    files.push_back({out_dir + "/" + identifier + ".desktop",
                     pack::desktop_file({*name, app.url, executable,
                                         out_dir + "/icons/hicolor/256x256/apps/" + identifier + ".png", identifier})});
    if (auto written = write_outputs(files, options.force); !written) {
      say(written.error());
      return 1;
    }
    std::printf("%s\n%s\n", executable.c_str(), files.back().path.c_str());
  }
  if (options.install) {
    const std::string data = data_home(), bin = bin_home();
    const std::string executable = bin + "/" + binary;
    const std::string applications = data + "/applications", hicolor = data + "/icons/hicolor";
    std::vector<OutputFile> files = {{executable, app.executable, true}};
    for (OutputFile& icon : theme_icons(app, data + "/icons")) files.push_back(std::move(icon));
    files.push_back({applications + "/" + identifier + ".desktop",
                     pack::desktop_file({*name, app.url, executable, identifier, identifier})});
    const std::string record_file = record_path(identifier);
    if (fs::exists(record_file) && !options.force) {
      say(identifier + " is installed already (" + record_file + "); --force replaces it");
      return 1;
    }
    // --force replaces only what this identifier's record says the packer
    // wrote (and the record itself); files it names that this install no
    // longer writes stay listed, so that --uninstall still removes them.
    pack::Record previous;
    if (fs::exists(record_file)) {
      auto text = read_file(record_file, kDocumentLimit);
      auto parsed = text ? pack::parse_record(*text) : Result<pack::Record>(fail(text.error()));
      if (!parsed) {
        say(record_file + ": " + parsed.error());
        return 1;
      }
      previous = std::move(*parsed);
    }
    std::set<std::string> replaceable(previous.files.begin(), previous.files.end());
    replaceable.insert(record_file);
    std::vector<std::string> paths;
    for (const OutputFile& file : files) {
      if (file.path.find('\n') != std::string::npos) {
        say("cannot install under a path holding a line break: " + file.path);
        return 1;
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
    if (auto written = write_outputs(files, options.force, &replaceable); !written) {
      say(written.error());
      return 1;
    }
    // The caches the refresh writes are shared by every app of the folder:
    // the record never lists them.
    refresh_desktop(applications, hicolor);
    std::printf("%s\n%s\n", executable.c_str(), (applications + "/" + identifier + ".desktop").c_str());
  }
  if (options.deb) {
    auto deb = build_deb(app, out_dir, options.force);
    if (!deb) {
      say("--deb: " + deb.error());
      return 1;
    }
    std::printf("%s\n", deb->c_str());
  }
  return 0;
}

}  // namespace
}  // namespace kivo::packer

int main(int argc, char** argv) {
  auto options = kivo::packer::parse_arguments(argc, argv);
  if (!options) {
    if (!options.error().empty()) std::fprintf(stderr, "kivo-pack: %s\n", options.error().c_str());
    std::fputs(kivo::packer::kUsage.data(), stderr);
    return options.error().empty() ? 0 : 2;
  }
  return kivo::packer::pack(*options);
}
