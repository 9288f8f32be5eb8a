// kivo-pack URL [--name NAME] [--id IDENTIFIER] [--icon FILE|URL] [--set KEY=VALUE ...]
//           [--config DIR] [--out DIR] [--install | --uninstall] [--deb] [--force]
//           [--offline] [--runtime FILE] [--unchecked]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>

#include "core/config.h"
#include "core/embedded.h"
#include "core/json.h"
#include "core/pack.h"
#include "core/payload.h"
#include "core/url.h"
#include "pack/packer.h"

namespace kivo::embedded {
std::span<const File> pack_templates();
}

namespace kivo::packer {

// Notes and errors go to stderr, which leaves stdout to the results: the paths that write_app
// prints, or the line that uninstall prints.
void say(const std::string& line) { std::fprintf(stderr, "kivo-pack: %s\n", line.c_str()); }

namespace {

namespace fs = std::filesystem;

// main hands data() to fputs, which needs a terminating zero: this view must go on covering a
// whole string literal, not a part of one.
constexpr std::string_view kUsage =
    "usage: kivo-pack URL [--name NAME] [--id IDENTIFIER] [--icon FILE|URL] [--set KEY=VALUE ...]\n"
    "                 [--config DIR] [--out DIR] [--install | --uninstall] [--deb] [--force]\n"
    "                 [--offline] [--runtime FILE] [--unchecked]\n";
// The --icon download turns this into a deadline of its own, and read_site is handed it afresh: a
// run with --icon URL and no name may spend it twice.
constexpr auto kSiteBudget = std::chrono::seconds(5);
// 256 MiB (268435456 bytes), applied to one file at a time: to the runtime and to each local page,
// not to their sum.
constexpr std::size_t kFileLimit = 256 << 20;

// An empty optional means that the option was not given, which differs from an empty value:
// parse_arguments finds repeated options by it, and the later steps choose their fallbacks by it.
struct Options {
  std::optional<std::string> url, name, id, icon, config, out, runtime;
  std::vector<std::string> settings;
  bool install = false, uninstall = false, deb = false, force = false, offline = false, unchecked = false;
};

// The view points into the embedded data, so nothing is copied. An unknown name gives an empty
// view, the same as an empty template would.
std::string_view template_file(std::string_view name) {
  for (const embedded::File& file : embedded::pack_templates()) {
    if (name == file.path) return file.data;
  }
  return {};
}

// Both tables map an option's spelling to the member of the local `options` that it fills, so a
// plain new option needs a member and a table entry. The pointers are used only before the return.
// An error with an empty text stands for --help, and main tells it apart by that.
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
    // The split is at the first '=', so --set=KEY=VALUE gives the option --set and the value
    // KEY=VALUE. Only arguments starting with "--" are split: a URL with "?a=b" in it stays whole.
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      inline_value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    if (arg == "--help" || arg == "-h") return fail("");
    // A flag with a value attached matches neither table: --force=1 falls through to "unknown
    // option --force" instead of being taken as --force.
    if (auto flag = flags.find(arg); flag != flags.end() && !inline_value) {
      *flag->second = true;
    } else if (auto it = valued.find(arg); it != valued.end() || arg == "--set") {
      if (!inline_value && i + 1 >= argc) return fail(arg + " needs a value");
      // The next argument is the value whatever it looks like, even with a leading dash. The
      // increment makes the loop skip it.
      std::string value = inline_value ? *inline_value : argv[++i];
      // --set has no entry in `valued`, so `it` is the end iterator here and must not be
      // dereferenced: this case has to come before the other. It may also be repeated, and the
      // values keep their order.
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
  // An uninstall needs just an identifier, so --id is enough for it. It also works with a URL or
  // --config, from which pack() finds the identifier.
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

// Packaged local pages: every regular file below the folder, in name order
// so that the same folder always gives the same bytes.
Result<std::vector<payload::NamedFile>> local_pages(const fs::path& folder) {
  std::vector<payload::NamedFile> pages;
  std::error_code error;
  // A missing folder gives an empty list, not an error.
  if (!fs::is_directory(folder, error)) return pages;
  // increment(error) reports a failure instead of throwing. The loop ends both on a failure and
  // after the last entry, and the check of `error` below it tells the two apart.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Folders themselves are not listed, only what is in them. A link to a regular file counts as
    // that file, while links to folders are not descended into.
    if (!it->is_regular_file()) continue;
    // The path is kept relative to the folder: js/a.js for dist/js/a.js when the folder is dist.
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    auto data = read_file(it->path().string(), kFileLimit);
    if (!data) return fail(data.error());
    pages.push_back({relative, std::move(*data)});
  }
  if (error) return fail("cannot list " + folder.string() + ": " + error.message());
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return pages;
}

// The link names the real executable, even when it was started through PATH or a symbolic link.
// assemble() looks there for the runtime when --runtime is not given; if the link cannot be read,
// the current folder serves instead.
std::string own_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// The documents: a folder of them, or the built-in ones for a site.
struct Documents {
  OrderedJson kivo, app;
  // A folder's texts as written, kept when nothing changes them.
  std::optional<std::pair<OrderedJson, std::string>> kivo_original, app_original;
  // Kept as text, since nothing here edits it: it goes to the validation and into the payload as
  // it was read.
  std::string capability;
  fs::path config_dir;  // empty without --config

  // A text of the metadata document.
  std::optional<std::string> metadata_text(const char* key) const {
    auto it = app.find(key);
    if (it != app.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
};

Result<Documents> read_documents(const Options& options) {
  Documents documents;
  // The built-in capability is the default in both cases; a capability.json in the folder replaces
  // it below, and one that exists but cannot be read is an error.
  documents.capability = template_file("capability.json");
  if (!options.config) {
    documents.kivo = OrderedJson::parse(template_file("kivo.json"));
    documents.app = OrderedJson::object();
    return documents;
  }
  const fs::path config_dir = fs::absolute(*options.config).lexically_normal();
  documents.config_dir = config_dir;
  auto kivo_text = read_file((config_dir / "kivo.json").string(), kDocumentLimit);
  auto app_text = read_file((config_dir / "app.json").string(), kDocumentLimit);
  if (!kivo_text || !app_text) return fail(!kivo_text ? kivo_text.error() : app_text.error());
  auto kivo_json = parse_ordered_json_strict(*kivo_text);
  if (!kivo_json) return fail("Failed to parse kivo config: " + kivo_json.error());
  auto app_json = parse_ordered_json_strict(*app_text);
  // app.json must be an object because the later steps look up and set its keys. kivo.json may
  // still be any JSON value here, so find_start_url tests its shape before it touches it.
  if (!app_json || !app_json->is_object()) {
    return fail("Failed to parse the app metadata document (app.json): " +
                (app_json ? std::string("invalid type: expected struct AppMetadata") : app_json.error()));
  }
  documents.kivo = std::move(*kivo_json);
  documents.app = std::move(*app_json);
  // The parsed value is copied next to its text before find_start_url and the settings change
  // documents.kivo. assemble() compares the two later, to see whether the text can be packed as
  // written.
  documents.kivo_original.emplace(documents.kivo, std::move(*kivo_text));
  documents.app_original.emplace(documents.app, std::move(*app_text));
  if (fs::exists(config_dir / "capability.json")) {
    auto text = read_file((config_dir / "capability.json").string(), kDocumentLimit);
    if (!text) return fail(text.error());
    documents.capability = std::move(*text);
  }
  return documents;
}

// The start URL: the one given, which becomes the first window's, or an
// http(s) URL of the documents' first window.
Result<std::optional<Url>> find_start_url(const Options& options, OrderedJson& kivo) {
  if (options.url) {
    auto url = start_url(*options.url);
    if (!url) return fail(url.error());
    // The shape is tested first because indexing would add missing keys or throw. A document
    // without windows stays as it is, and the URL is still returned. Only the first window
    // changes; if it already had both values, the document still equals its original and keeps its
    // text.
    if (kivo.is_object() && kivo.contains("windows") && kivo["windows"].is_array() && !kivo["windows"].empty()) {
      kivo["windows"][0]["url"] = url->href();
      kivo["windows"][0]["url_type"] = "web";
    }
    return std::optional<Url>(*url);
  }
  if (auto config = parse_kivo_config(kivo.dump()); config && !config->windows.empty()) {
    if (auto parsed = Url::parse(config->windows.front().url);
        parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) {
      return std::optional<Url>(*parsed);
    }
  }
  // No start URL is a success, not an error: the app may consist of local pages. name_and_icons
  // then asks no site and falls back on the identifier.
  return std::optional<Url>();
}

// The output folder, without a trailing slash. A missing --out folder is
// made with the outputs (with its parents); what exists of its path must be
// folders, and the nearest existing one writable. An install without --out
// writes nothing there, and its folder is not checked.
Result<std::string> output_folder(const Options& options) {
  const fs::path out = fs::absolute(options.out.value_or(".")).lexically_normal();
  // The default "." becomes something like /home/me/ once it is absolute and normal, and is cut to
  // /home/me. The length test keeps "/" itself from becoming empty.
  const std::string out_dir = out.string().ends_with("/") && out.string().size() > 1
                                  ? out.string().substr(0, out.string().size() - 1)
                                  : out.string();
  if (!options.out && options.install) return out_dir;
  fs::path existing = out;
  // Climbs to the nearest entry that exists: for /a/new/x with only /a there, that is /a.
  // symlink_status does not follow links, so a dangling link counts as existing and is refused
  // below as not a folder, instead of being passed over.
  for (std::error_code error; !fs::exists(fs::symlink_status(existing, error)) && existing != existing.root_path();) {
    existing = existing.parent_path();
  }
  const std::string shown = existing == out ? out_dir : existing.string();
  if (!fs::is_directory(existing)) return fail(shown + " is not a folder");
  std::string probe = shown + "/.kivo-pack-probe-XXXXXX";
  // Creating a real file tests what permission bits alone do not show, such as a read-only mount.
  // mkstemp writes the chosen name into `probe`, which the unlink then uses.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return fail("cannot write in " + shown + ": " + std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return out_dir;
}

struct GivenIcons {
  IconSet icons;
  std::string source;
};

// The icon given by --icon (a file or a URL), else the folder's icon.svg or
// icon.png; none when neither is there.
Result<std::optional<GivenIcons>> given_icons(const Options& options, const fs::path& config_dir) {
  // An icon that was asked for must work: a failure here ends the run and does not fall back on
  // the folder or the site.
  if (options.icon) {
    std::string bytes;
    if (options.icon->find("://") != std::string::npos) {
      if (options.offline) return fail("--icon " + *options.icon + ": a URL needs the network, and --offline was given");
      auto fetched = fetch(*options.icon, 4 << 20, std::chrono::steady_clock::now() + kSiteBudget);
      if (!fetched) return fail("--icon " + *options.icon + ": " + fetched.error());
      bytes = std::move(*fetched);
    } else {
      auto read = read_file(*options.icon, 16 << 20);
      if (!read) return fail("--icon: " + read.error());
      bytes = std::move(*read);
    }
    auto set = icons_from_image(bytes);
    if (!set) return fail("--icon " + *options.icon + ": " + set.error());
    return std::optional<GivenIcons>(GivenIcons{std::move(*set), *options.icon});
  }
  // Without --config, config_dir is empty, and joining a name to it would find an icon.svg in the
  // current folder.
  if (options.config) {
    for (const char* file : {"icon.svg", "icon.png"}) {
      // The first file that exists decides: a broken icon.svg is an error even when a good
      // icon.png lies beside it.
      if (!fs::exists(config_dir / file)) continue;
      auto read = read_file((config_dir / file).string(), 16 << 20);
      auto set = read ? icons_from_image(*read) : Result<IconSet>(fail(read.error()));
      if (!set) return fail((config_dir / file).string() + ": " + set.error());
      return std::optional<GivenIcons>(GivenIcons{std::move(*set), (config_dir / file).string()});
    }
  }
  return std::optional<GivenIcons>();
}

struct Looks {
  std::string name;
  IconSet icons;
};

// The name and the icon: the command line, the folder, the site, or the
// host and a monogram.
Result<Looks> name_and_icons(const Options& options, const Documents& documents, const std::optional<Url>& url,
                             const std::string& identifier) {
  const std::string host = url ? url->host() : "";
  std::optional<std::string> name;
  if (options.name) {
    // clean_name serves as a test, not as a repair: a given name that it would change is refused,
    // so the user gets exactly the name typed or an error.
    auto clean = pack::clean_name(*options.name);
    if (!clean || *clean != *options.name) {
      return fail("--name " + *options.name + ": " +
                  (clean ? std::string("a name holds no control characters, '/' or '\\' and no outer spaces")
                         : clean.error()));
    }
    name = *clean;
  } else if (auto product = documents.metadata_text("productName")) {
    name = *product;
  }
  auto given = given_icons(options, documents.config_dir);
  if (!given) return fail(given.error());
  std::optional<IconSet> icons;
  std::string icon_source;
  if (*given) {
    icons = std::move((*given)->icons);
    icon_source = std::move((*given)->source);
  }
  std::optional<uint32_t> colour;
  // The site is read only for what is still missing: with both --name and --icon there is no
  // request to it. What it says fills gaps and replaces nothing already chosen.
  if ((!name || !icons) && url) {
    if (options.offline) {
      say("offline: " + std::string(!name ? "name from the host name" : "") + (!name && !icons ? ", " : "") +
          (!icons ? "generated monogram icon" : ""));
    } else {
      SiteDefaults site = read_site(url->href(), kSiteBudget);
      for (const std::string& note : site.notes) say(note);
      // An unreachable site is not fatal: the name and the icon fall through to the host name and
      // the monogram below.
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
      // Used only when a monogram is drawn, where it takes precedence over the colour derived from
      // the host or the identifier.
      colour = site.theme_colour;
      if (site.failure.empty() && !name) say("the site names itself nowhere: name from the host name");
      if (site.failure.empty() && !icons) say("no icon on the site: generated monogram icon");
    }
  }
  if (!name) name = host.empty() ? identifier : host;
  if (icons) {
    if (!options.icon && !options.config) say("icon from " + icon_source);
  } else {
    auto monogram = monogram_icons(pack::monogram_letter(*name),
                                   colour.value_or(pack::monogram_colour(host.empty() ? identifier : host)));
    if (!monogram) return fail("cannot draw the monogram icon: " + monogram.error());
    icons = std::move(*monogram);
  }
  return Looks{std::move(*name), std::move(*icons)};
}

// The app: the final documents, checked, in a payload on a copy of the
// runtime.
Result<App> assemble(const Options& options, Documents& documents, const std::optional<Url>& url,
                     const std::string& identifier, const std::string& binary, Looks looks) {
  OrderedJson& app_document = documents.app;
  if (options.name || !app_document.contains("productName")) app_document["productName"] = looks.name;
  // The identifier and the binary name are set every time, since --id or command_name may differ
  // from the document. Setting equal values leaves the document equal to its original, so its text
  // can still be kept.
  app_document["identifier"] = identifier;
  if (!app_document.contains("version")) app_document["version"] = "1.0.0";
  app_document["mainBinaryName"] = binary;

  // An unchanged document is packed byte for byte, with its own spacing; a changed or built-in one
  // is written out anew with an indent of two.
  const std::string kivo_text = documents.kivo_original && documents.kivo_original->first == documents.kivo
                                    ? documents.kivo_original->second
                                    : documents.kivo.dump(2) + "\n";
  const std::string app_text = documents.app_original && documents.app_original->first == app_document
                                   ? documents.app_original->second
                                   : app_document.dump(2) + "\n";
  // --unchecked packs documents that the runtime will refuse at start: the
  // test apps that show how it does.
  if (auto status = pack::validate_documents(kivo_text, app_text, documents.capability);
      !status && !options.unchecked) {
    return fail(status.error());
  }
  // This has to succeed even with --unchecked, because the version and the pages' folder are read
  // from the result.
  auto metadata = parse_app_metadata(app_text);
  if (!metadata) return fail("Failed to parse the app metadata document (app.json): " + metadata.error());

  payload::Contents contents{kivo_text, app_text, documents.capability, {}, {}};
  if (options.config && metadata->frontend_dist) {
    auto pages = local_pages(documents.config_dir / *metadata->frontend_dist);
    if (!pages) return fail(pages.error());
    contents.pages = std::move(*pages);
  }
  // png() returns null for a size the set lacks, and the result is dereferenced untested: every
  // IconSet that gets here must hold all of kWindowIconSizes, as those made by icons_from_pixbuf
  // do.
  for (unsigned size : kWindowIconSizes) contents.icons.push_back({size, *looks.icons.png(size)});
  auto payload_bytes = payload::write_payload(contents);
  if (!payload_bytes) return fail(payload_bytes.error());

  const std::string runtime_path = options.runtime ? *options.runtime : own_folder() + "/kivo-runtime";
  auto runtime = read_file(runtime_path, kFileLimit);
  if (!runtime) return fail("the runtime: " + runtime.error());
  // A packed app ends in a trailer that starts with the magic. The size is tested first because
  // the unsigned subtraction would wrap for a shorter file.
  if (runtime->size() >= payload::kTrailerSize &&
      runtime->compare(runtime->size() - payload::kTrailerSize, payload::kMagic.size(), payload::kMagic) == 0) {
    return fail("the runtime " + runtime_path + " is a packed app already");
  }
  // The executable is the runtime followed directly by the payload, which has to come last so that
  // its trailer ends the file.
  return App{std::move(looks.name), identifier, binary, metadata->version.value_or("1.0.0"),
             url ? url->href() : "", *runtime + *payload_bytes, std::move(looks.icons)};
}

// The outputs asked for: a folder (when neither an install nor a package
// is), an install, a Debian package; each prints the paths it wrote.
Status write_app(const Options& options, const App& app, const std::string& out_dir) {
  // --install and --deb may be combined and then run in this order; an install that succeeded
  // stays in place when the package fails.
  if (!options.install && !options.deb) {
    auto written = write_folder(app, out_dir, options.force);
    if (!written) return fail(written.error());
    std::printf("%s\n%s\n", written->first.c_str(), written->second.c_str());
  }
  if (options.install) {
    auto installed = install(app, options.force);
    if (!installed) return fail(installed.error());
    std::printf("%s\n%s\n", installed->first.c_str(), installed->second.c_str());
  }
  if (options.deb) {
    auto deb = build_deb(app, out_dir, options.force);
    if (!deb) return fail("--deb: " + deb.error());
    std::printf("%s\n", deb->c_str());
  }
  return {};
}

// The order matters: what can fail locally comes before the site is read, and files are written
// last. The URL goes into the kivo document before the settings are applied, so they work on a
// document that already holds it.
Status pack(const Options& options) {
  auto documents = read_documents(options);
  if (!documents) return fail(documents.error());
  auto url = find_start_url(options, documents->kivo);
  if (!url) return fail(url.error());
  const std::string host = *url ? (*url)->host() : "";

  // The identifier first: uninstalling needs nothing else.
  const auto stated_identifier = documents->metadata_text("identifier");
  // --id comes first, then the identifier in app.json, then one derived from the host.
  const std::string identifier = options.id           ? *options.id
                                 : stated_identifier ? *stated_identifier
                                                     : pack::default_identifier(host);
  // Must come before any use of the identifier, which becomes part of file names such as that of
  // the install record.
  if (auto status = pack::check_identifier(identifier); !status) return status;
  if (options.uninstall) return uninstall(identifier);

  // The executable's name: never anything the site says.
  const auto stated_binary = documents->metadata_text("mainBinaryName");
  const std::string binary = pack::command_name(identifier, stated_binary);
  if (auto status = pack::check_binary_name(binary); !status) return status;
  // Only an install puts the command into the user's bin folder, so the other outputs skip this.
  // The hint names whichever input decided the command's name.
  if (options.install) {
    if (auto status = check_command_free(binary, stated_binary ? "choose another mainBinaryName" : "choose another --id");
        !status) {
      return status;
    }
  }

  for (const std::string& setting : options.settings) {
    if (auto status = pack::apply_setting(documents->kivo, setting); !status) return status;
  }

  // A bad document or setting fails before the site is asked anything.
  {
    // A copy, so that the trial identifier does not alter the real document. The name and the
    // version may still be missing here, so assemble() validates the final texts again.
    OrderedJson provisional = documents->app;
    provisional["identifier"] = identifier;
    if (auto status = pack::validate_documents(documents->kivo.dump(), provisional.dump(), documents->capability);
        !status && !options.unchecked) {
      return status;
    }
  }

  // Checked before name_and_icons, so that an unusable folder fails before any download.
  auto out_dir = output_folder(options);
  if (!out_dir) return fail(out_dir.error());
  auto looks = name_and_icons(options, *documents, *url, identifier);
  if (!looks) return fail(looks.error());
  auto app = assemble(options, *documents, *url, identifier, binary, std::move(*looks));
  if (!app) return fail(app.error());
  return write_app(options, *app, *out_dir);
}

}  // namespace
}  // namespace kivo::packer

int main(int argc, char** argv) {
  auto options = kivo::packer::parse_arguments(argc, argv);
  // Exit status 0 is for success and --help, 2 for a bad command line, 1 for a failure while
  // packing or uninstalling. The usage follows on stderr for both --help and a bad command line.
  if (!options) {
    if (!options.error().empty()) std::fprintf(stderr, "kivo-pack: %s\n", options.error().c_str());
    std::fputs(kivo::packer::kUsage.data(), stderr);
    return options.error().empty() ? 0 : 2;
  }
  if (auto done = kivo::packer::pack(*options); !done) {
    kivo::packer::say(done.error());
    return 1;
  }
  return 0;
}
