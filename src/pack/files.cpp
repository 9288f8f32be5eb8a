// Writing the outputs all or nothing, reading inputs with a size cap, and
// running the desktop's helper programs.
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "glib/gutil.h"
#include "pack/packer.h"

namespace kivo::packer {
namespace fs = std::filesystem;

namespace {

// Gives the packer its file and process helpers, which report failures as results with readable
// text. Writing goes in two passes: the first checks each target and probes the folders, the
// second creates folders and moves finished temporary files into place, backing out at the first
// error. Folder creation is also offered alone, returning its list so that the caller can back out
// later. Helper programs run synchronously, with their output captured.
std::string errno_text() { return std::strerror(errno); }

// write may take fewer bytes than offered, so the loop goes on from `done`: if 4 of 10 bytes are
// taken, the next call offers 6. An interrupted call is repeated. The descriptor stays open for
// the caller.
Status write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_text());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// Without `force` any existing target is an error. With it, a non-null `replaceable` narrows
// replacement to the paths it lists, and null sets no such limit. A folder at a target path is
// refused either way.
Status write_outputs(const std::vector<OutputFile>& files, bool force, const std::set<std::string>* replaceable) {
  // Everything is checked before the first byte is written.
  std::vector<std::string> folders;  // to create, parents first
  std::set<std::string> planned;
  for (const OutputFile& file : files) {
    struct stat info {};
    // lstat sees a symbolic link itself, so a link counts as an existing target even when it
    // points nowhere.
    if (::lstat(file.path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return fail(file.path + " exists and is a folder");
      if (!force) return fail(file.path + " exists already; --force replaces it");
      if (replaceable && !replaceable->count(file.path)) {
        return fail(file.path + " exists already and kivo-pack did not write it; it is left alone");
      }
    }
    std::vector<std::string> missing;
    // Climbs to the nearest folder that exists or is already planned. For /a/b/c/f with only /a
    // present it collects /a/b/c, then /a/b; the reversed loop below plans /a/b first. stat
    // follows links, so a link to a folder is accepted as a parent.
    for (fs::path folder = fs::path(file.path).parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
      if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
        break;
      }
      if (planned.count(folder.string())) break;
      missing.push_back(folder.string());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      planned.insert(*it);
      folders.push_back(*it);
    }
  }
  std::set<std::string> probed;
  // Planned folders do not exist yet, so the probe goes to their nearest existing ancestor, once
  // per folder. Creating a real file also reveals a read-only file system, which permission bits
  // would not show.
  for (const OutputFile& file : files) {
    fs::path folder = fs::path(file.path).parent_path();
    while (planned.count(folder.string())) folder = folder.parent_path();
    if (!probed.insert(folder.string()).second) continue;
    std::string probe = (folder / ".kivo-pack-probe-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return fail("cannot write in " + folder.string() + ": " + errno_text());
    ::close(fd);
    ::unlink(probe.c_str());
  }

  std::vector<std::string> made_folders, made_files;
  auto undo = [&] {
    for (auto it = made_files.rbegin(); it != made_files.rend(); ++it) ::unlink(it->c_str());
    for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) ::rmdir(it->c_str());
  };
  for (const std::string& folder : folders) {
    // A folder that appeared since the check is accepted.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      // The text is built before undo(), whose own system calls may change errno.
      const std::string message = "cannot create " + folder + ": " + errno_text();
      undo();
      return fail(message);
    }
    made_folders.push_back(folder);
  }
  for (const OutputFile& file : files) {
    const fs::path target(file.path);
    // The temporary file sits next to its target, so the rename stays within one file system and
    // readers never see partial content.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    // From here `status` keeps the first failure, and each later step runs only while it is good,
    // except close, which runs for any open descriptor. mkstemp creates files with mode 0600,
    // hence the fchmod. A failing close counts too, since some write errors surface only there.
    Status status = fd < 0 ? fail(errno_text()) : write_all(fd, file.data);
    if (status && ::fchmod(fd, file.executable ? 0755 : 0644) != 0) status = fail(errno_text());
    if (fd >= 0 && ::close(fd) != 0 && status) status = fail(errno_text());
    // RENAME_NOREPLACE makes the kernel repeat the existence check atomically: a file that
    // appeared after the first pass makes the rename fail instead of being overwritten.
    if (status && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.path.c_str(), force ? 0 : RENAME_NOREPLACE) != 0) {
      status = fail(errno_text());
    }
    if (!status) {
      if (fd >= 0) ::unlink(temp.c_str());
      undo();
      return fail("cannot write " + file.path + ": " + status.error());
    }
    made_files.push_back(file.path);
  }
  return {};
}

// Returns the folders parents first, so callers remove them in reverse; the list is empty when
// `path` is already a folder.
Result<std::vector<std::string>> make_folders(const std::string& path) {
  std::vector<std::string> missing;
  for (fs::path folder = fs::path(path); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
      break;
    }
    missing.push_back(folder.string());
  }
  std::vector<std::string> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      const std::string message = "cannot create " + *it + ": " + errno_text();
      for (auto back = made.rbegin(); back != made.rend(); ++back) ::rmdir(back->c_str());
      return fail(message);
    }
    made.push_back(*it);
  }
  return made;
}

Result<std::string> read_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + path + ": " + errno_text());
  struct stat info {};
  // Checking the open descriptor rather than the path ensures that the file examined is the one
  // read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(path + " is not a regular file");
  }
  // A file of exactly `limit` bytes is accepted. The message shows whole MiB: 67108864 >> 20 is
  // 64.
  if (static_cast<uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return fail(path + " is larger than " + std::to_string(limit >> 20) + " MiB");
  }
  std::string data(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // Reads up to the size fstat reported. An early end or a read error leaves `done` short and
  // fails below; bytes appended meanwhile are not read.
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != data.size()) return fail("cannot read " + path + ": it changed while being read");
  return data;
}

// Blocks until the program ends. `argv` needs at least the program name, which is looked up in
// PATH; no shell is involved, so arguments need no quoting. An empty `cwd` keeps the current
// folder.
Result<std::string> run(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr,
                                        G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait_status, &error);
  const GCharPtr owned_out(out), owned_err(err);
  std::string output = out ? out : "", errors = err ? err : "";
  if (!started) return fail(argv[0] + ": " + take_error(error, "cannot start"));
  // A nonzero exit status or death by a signal is a failure, reported with the program's error
  // output. On success that output is dropped and standard output is returned untrimmed.
  if (!g_spawn_check_wait_status(wait_status, nullptr)) {
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    return fail(argv[0] + " failed" + (errors.empty() ? "" : ": " + errors));
  }
  return output;
}

bool have_program(const std::string& name) {
  return GCharPtr(g_find_program_in_path(name.c_str())) != nullptr;
}

}  // namespace kivo::packer
