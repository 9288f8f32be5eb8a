// The Debian package of an app: the files staged under /usr, the
// dependencies as dpkg-shlibdeps computes them, built with dpkg-deb.
#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/pack.h"
#include "glib/gutil.h"
#include "pack/packer.h"

namespace kivo::packer {
namespace {

namespace fs = std::filesystem;

// Stages an app as a Debian file tree in a temporary folder and has dpkg-deb turn that tree into
// one .deb. The payload goes to disk first, because dpkg-shlibdeps has to read the staged
// executable. The dependency line it prints, and the sizes and MD5 sums taken from the same
// in-memory file list, then go into the DEBIAN folder. The package is built under a temporary name
// in the output folder and renamed once it is complete.
std::string gzip(const std::string& data) {
  auto compressor = GPtr<GZlibCompressor>::adopt(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
  auto memory = GPtr<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  auto stream = GPtr<GOutputStream>::adopt(g_converter_output_stream_new(memory.get(), G_CONVERTER(compressor.get())));
  g_output_stream_write_all(stream.get(), data.data(), data.size(), nullptr, nullptr, nullptr);
  // Closing flushes the compressor and writes the gzip trailer into the memory stream; the data is
  // complete only after this.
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

}  // namespace

// `force` concerns only the finished package: the stage is a fresh folder, so its files are
// written with force off.
Result<std::string> build_deb(const App& app, const std::string& out_dir, bool force) {
  char pattern[] = "/tmp/kivo-pack-deb-XXXXXX";
  if (!::mkdtemp(pattern)) return fail(std::string("cannot create a temporary folder: ") + std::strerror(errno));
  const std::string stage = pattern;
  // Removes its folder on every return path. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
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
  // The command ends its output with a newline, which would otherwise end up in the control field
  // and in the package's file name.
  std::string architecture = *arch;
  while (!architecture.empty() && (architecture.back() == '\n' || architecture.back() == ' ')) architecture.pop_back();

  std::vector<OutputFile> files =
      app_files(app, stage + "/usr/bin/" + app.binary, stage + "/usr/share/icons",
                stage + "/usr/share/applications/" + app.identifier + ".desktop",
                {app.name, app.url, app.binary, app.identifier, app.identifier});
  // md5sums lists the executable, the desktop entry, then the icons.
  std::rotate(files.begin() + 1, files.end() - 1, files.end());
  const std::string doc = stage + "/usr/share/doc/" + package;
  files.push_back({doc + "/copyright",
                   "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                   "Upstream-Name: " + package + "\n\n"
                   "Files: *\nCopyright: the authors of " + app.url + " and of the Kivo runtime\n"
                   "License: other\n A desktop app for " + app.url + ", packed by kivo-pack.\n"});
  char date[64];
  // gmtime yields UTC, which is what makes the literal +0000 in the format true.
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
  // dpkg-shlibdeps expects debian/control in its working directory. The minimal one lives in a
  // folder of its own, so it never becomes part of the staged package.
  const std::string shlibs_dir = shlibs_pattern;
  Cleanup shlibs_cleanup{shlibs_dir};
  if (auto control = write_outputs({{shlibs_dir + "/debian/control",
                                     "Source: " + package + "\n\nPackage: " + package + "\nArchitecture: any\n"}},
                                   false);
      !control) {
    return fail(control.error());
  }
  // -O prints the result to standard output instead of a substvars file; -e names the executable
  // to examine.
  auto shlibs = run({"dpkg-shlibdeps", "-O", "-e" + stage + "/usr/bin/" + app.binary}, shlibs_dir);
  if (!shlibs) return fail(shlibs.error());
  std::string depends;
  // The prefix is 15 characters long, so "shlibs:Depends=libc6 (>= 2.34)" leaves "libc6 (>=
  // 2.34)". Without such a line `depends` stays empty.
  if (auto at = shlibs->find("shlibs:Depends="); at != std::string::npos) {
    depends = shlibs->substr(at + 15);
    depends = depends.substr(0, depends.find('\n'));
  }

  uintmax_t bytes = 0;
  std::string sums;
  // Only payload files are counted and summed; the DEBIAN files are not in this list. Cutting the
  // stage and its slash turns "/tmp/kivo-pack-deb-abc123/usr/bin/x" into "usr/bin/x", the path
  // relative to the package root.
  for (const OutputFile& file : files) {
    bytes += file.data.size();
    sums += md5(file.data) + "  " + file.path.substr(stage.size() + 1) + "\n";
  }
  std::string control = pack::deb_control({package, version, architecture, depends, app.name, app.url});
  // The size is in KiB, rounded up: 2049 bytes give 3072 / 1024 = 3. The field goes before
  // Depends, or before Section when there is no Depends.
  control.insert(control.find("Depends:") == std::string::npos ? control.find("Section:") : control.find("Depends:"),
                 "Installed-Size: " + std::to_string((bytes + 1023) / 1024) + "\n");
  if (auto written = write_outputs({{stage + "/DEBIAN/control", control}, {stage + "/DEBIAN/md5sums", sums}}, false);
      !written) {
    return fail(written.error());
  }
  const std::string target = out_dir + "/" + package + "_" + version + "_" + architecture + ".deb";
  // symlink_status does not follow links, so even a dangling link at the target counts as
  // existing.
  if (fs::exists(fs::symlink_status(target)) && !force) return fail(target + " exists already; --force replaces it");
  // The list of folders is kept so that a failed build can take them away again.
  auto made = make_folders(out_dir);
  if (!made) return fail(made.error());
  // Being in the same folder as the target keeps the rename within one file system, so a
  // half-built package never carries the final name.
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
    // The list has parents first, so it is walked backwards; rmdir leaves a folder that is not
    // empty.
    for (auto it = made->rbegin(); it != made->rend(); ++it) ::rmdir(it->c_str());
    return fail(failure);
  }
  return target;
}

}  // namespace kivo::packer
