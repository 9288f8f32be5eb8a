#include "core/download.h"

#include "core/utf8.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/json.h"
#include "core/site.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// The name sanitize_file_name gives when the suggestion leaves nothing usable.
constexpr std::string_view kFallbackName = "download";

// An unsigned 32-bit decimal number: an optional "+", then digits only.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text is. "4294967295" passes, "4294967296"
    // does not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// mkdir -p that reports the first failing directory's system error, the
// way the user would see it from a shell.
Status make_directories(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    // Appended before the skip below, so that the root becomes part of partial: "/home/a" gives
    // "/", "/home" and "/home/a". The empty part comes from a trailing slash.
    partial /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) == 0) continue;
    // Saved at once, because the stat call below may overwrite errno.
    const int error = errno;
    struct stat info {};
    // An existing folder is fine, and stat follows links, so a link to a folder is too. A regular
    // file in the way ends the walk with the EEXIST text.
    if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(std::strerror(error));
  }
  return {};
}

// Case counts, and the region codes match anywhere in the tag: "zh_CN.UTF-8" and "en_HK" both
// qualify, "en_US" does not.
bool is_chinese_tag(std::string_view tag) {
  return tag.starts_with("zh") || tag.find("CN") != std::string_view::npos ||
         tag.find("TW") != std::string_view::npos || tag.find("HK") != std::string_view::npos;
}

bool is_http(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// General category Cf (format characters) of Unicode 17.0: soft hyphen,
// bidirectional controls, zero-width characters, invisible operators, tags
// and the like. They are invisible or reorder the text around them, so a
// name holding one can show as something it is not ("inv\u202etxt.exe"
// shows as "invexe.txt").
struct CodeRange {
  char32_t first;
  char32_t last;
};
// Must stay sorted and free of overlaps, because is_control_or_format stops at the first range
// that begins above the character.
constexpr CodeRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_control_or_format(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // C0, DEL and C1
  for (const CodeRange& range : kFormatCharacters) {
    // For U+0041 the first range already starts higher, so ordinary Latin letters leave after one
    // comparison.
    if (cp < range.first) return false;
    if (cp <= range.last) return true;
  }
  return false;
}

// `text` without control and format characters. Malformed bytes stay as
// they are: callers refuse a path that is not UTF-8.
std::string without_controls_and_format(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const std::optional<char32_t> cp = utf8::decode(text.substr(i), length);
    // Copies the original bytes instead of encoding the character again, so whatever is kept stays
    // byte for byte the same.
    if (!cp || !is_control_or_format(*cp)) kept.append(text.substr(i, length));
    i += length;
  }
  return kept;
}

}  // namespace

Result<fs::path> resolve_download_dir(const std::string* download_dir,
                                      const UserDirectories& dirs) {
  // A null pointer means there is no configuration at all and is an error; an empty string is a
  // valid setting that selects the user's downloads folder.
  if (!download_dir) return fail("Missing app download configuration");
  const std::string& setting = *download_dir;
  fs::path dir;
  if (setting.empty()) {
    if (!dirs.downloads) return fail("The downloads folder is unknown");
    Result<std::string> downloads = dirs.downloads();
    if (!downloads) return fail(downloads.error());
    dir = *downloads;
  } else {
    static constexpr std::string_view kNotAbsolute =
        "Download directory must be an absolute path or ~/path";
    // Only "~" itself and "~/..." are expanded. Something like "~name/x" falls to the last branch
    // and is refused there as not absolute.
    if (setting == "~" || setting.starts_with("~/")) {
      if (!dirs.home) return fail("The home folder is unknown");
      Result<std::string> home = dirs.home();
      if (!home) return fail(home.error());
      const std::string_view rest = std::string_view(setting).substr(setting == "~" ? 1 : 2);
      // Joining an absolute path with operator/ discards the left side, so "~//data" would
      // otherwise end up as "/data" outside the home folder.
      if (rest.starts_with("/")) {
        return fail("Download directory after ~/ must be relative to the home directory");
      }
      dir = rest.empty() ? fs::path(*home) : fs::path(*home) / rest;
    } else {
      dir = setting;
    }
    // A NUL would silently cut the path short at the system call.
    if (!dir.is_absolute() || setting.find('\0') != std::string::npos) {
      return fail(std::string(kNotAbsolute));
    }
  }
  if (Status made = make_directories(dir); !made) {
    return fail("Cannot create download directory " + dir.string() + ": " + made.error());
  }
  return dir;
}

std::string sanitize_file_name(std::string_view suggested) {
  // Characters that hide or disguise a name go first, so that the rest of
  // the rule judges the name as it is stored and shown.
  const std::string visible = without_controls_and_format(suggested);
  // The pieces between separators, from the last to the first.
  std::string_view rest = visible;
  while (true) {
    // Both separators count on every system, so "C:\docs\a.txt" gives "a.txt" and "../../x/b.pdf"
    // gives "b.pdf". An empty last piece is passed over: "docs/" gives "docs".
    const size_t separator = rest.find_last_of("/\\");
    std::string_view piece =
        utf8::trim_space(separator == std::string_view::npos ? rest : rest.substr(separator + 1));
    if (!piece.empty()) {
      // These end the search instead of moving on to an earlier piece: "report/.." becomes
      // "download", not "report".
      if (piece == "." || piece == ".." || piece.find(':') != std::string_view::npos) break;
      // No hidden files: ".bashrc" in the home folder would be a start-up
      // script, and a hidden download is one the user never sees.
      while (piece.starts_with('.')) piece = utf8::trim_space(piece.substr(1));
      if (piece.empty()) break;
      return std::string(piece);
    }
    if (separator == std::string_view::npos) break;
    rest = rest.substr(0, separator);
  }
  return std::string(kFallbackName);
}

std::string unique_path(std::string_view input) {
  std::string candidate(input);
  while (true) {
    struct stat info {};
    // A NUL cannot reach the file system; such a path "does not exist" and
    // creating it fails later with the system's own error.
    if (candidate.find('\0') != std::string::npos || ::lstat(candidate.c_str(), &info) != 0) {
      return candidate;
    }
    const size_t slash = candidate.rfind('/');
    // Keeps its trailing slash, so the pieces can simply be joined again below; a bare name has an
    // empty parent.
    const std::string parent = slash == std::string::npos ? "" : candidate.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
    // ".env" is all stem; "archive.tar.gz" has the stem "archive.tar".
    const size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";

    std::string next_stem = stem + "-1";
    if (const size_t dash = stem.rfind('-'); dash != std::string::npos) {
      // A number after the last dash is raised instead of getting a second suffix: "a.txt" leads
      // to "a-1.txt", then "a-2.txt", and "report-2024.pdf" to "report-2025.pdf". "a-b.txt" has no
      // number there and becomes "a-b-1.txt".
      if (auto number = parse_u32(std::string_view(stem).substr(dash + 1))) {
        // The number cannot go higher, so the search stops and the path first passed in comes
        // back, although it is taken.
        if (*number == UINT32_MAX) return std::string(input);
        next_stem = stem.substr(0, dash) + "-" + std::to_string(*number + 1);
      }
    }
    candidate = parent + next_stem + extension;
  }
}

Result<fs::path> canonical_file(const fs::path& file) {
  // With a null buffer realpath allocates the result, which has to be freed here once the path has
  // copied it. It fails when the file does not exist, so this can run only after the file is
  // created.
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (!resolved) return fail(std::strerror(errno));
  fs::path canonical(resolved);
  std::free(resolved);
  return canonical;
}

const char* process_environment(const char* name) { return std::getenv(name); }

Language message_language(const std::optional<std::string>& tag,
                          const EnvironmentLookup& environment) {
  // A given tag settles it alone; the environment is not asked even if the tag is not Chinese.
  if (tag) return is_chinese_tag(*tag) ? Language::Chinese : Language::English;
  // The first variable with a valid UTF-8 value decides and the rest are not read: LANG "en_US"
  // with LC_ALL "zh_CN" gives English.
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
    const char* value = environment ? environment(name) : nullptr;
    if (value && utf8::valid(value)) {
      return is_chinese_tag(value) ? Language::Chinese : Language::English;
    }
  }
  return Language::English;
}

std::string_view download_message(DownloadMessage message, Language language) {
  // English and Chinese, one row for each message in the order of their values.
  static constexpr auto kMessages = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"Start downloading~", "开始下载中~"},
      {"Download successful, saved to download directory~", "下载成功，已保存到下载目录~"},
      {"Download successful, click to show in folder~", "下载成功，点击在文件夹中显示~"},
      {"Download failed~", "下载失败~"},
      {"Cannot save to the download directory~", "无法保存到下载目录~"},
  });
  static_assert(kMessages.size() == static_cast<size_t>(DownloadMessage::CannotSave) + 1);
  const auto& [english, chinese] = kMessages.at(static_cast<size_t>(message));
  return language == Language::Chinese ? chinese : english;
}

std::string toast_script(std::string_view message, std::optional<std::string_view> action) {
  // JSON quoting turns the text into a script string literal, so quotes, backslashes and line
  // breaks in it cannot end the string early. Malformed UTF-8 is replaced, because dump would
  // otherwise throw.
  const auto literal = [](std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  // The leading test makes the script do nothing on a page that has not defined kivoToast.
  std::string script = "window.kivoToast && kivoToast(" + literal(message);
  if (action) script += ", " + literal(*action);
  return script + ");";
}

std::optional<std::string> first_referrer(const std::optional<std::string>& page_url,
                                          const std::optional<std::string>& view_url) {
  // The page's URL counts only when it shares the origin of the view's own http or https URL. It
  // is returned whole, fragment included; referer_for does the trimming.
  if (!page_url || !view_url) return std::nullopt;
  Result<Url> view = Url::parse(*view_url);
  if (!view || !is_http(*view)) return std::nullopt;
  Result<Url> page = Url::parse(*page_url);
  if (!page || !same_origin(*page, *view)) return std::nullopt;
  return page_url;
}

std::optional<std::string> referer_for(const std::optional<std::string>& referrer,
                                       const Url& target) {
  if (!referrer) return std::nullopt;
  Result<Url> from = Url::parse(*referrer);
  if (!from || !is_http(*from) || !is_http(target)) return std::nullopt;
  // Within one origin the path and query are sent, so a page at /x?q=1#t is sent as /x?q=1.
  // Another origin gets just the origin and "/", and a step from https down to http gets nothing.
  if (same_origin(*from, target)) {
    // The referrer without user name, password and fragment.
    std::string text = from->scheme() + "://" + from->host_and_port() + from->path();
    if (from->query()) text += "?" + *from->query();
    return text;
  }
  if (from->scheme() == "https" && target.scheme() == "http") return std::nullopt;
  return from->origin() + "/";
}

bool SameSiteChain::next(const Url& request) {
  // Once false it stays false: a chain that leaves the document's site and comes back gives true,
  // false, false. So next has to see each request, in order. Without a document the answer is
  // false from the start.
  same_site_ = same_site_ && document_ && same_site(*document_, request);
  return same_site_;
}

std::optional<std::string> cookie_header(const std::vector<CookieRecord>& cookies,
                                         bool same_site_request) {
  std::string header;
  for (const CookieRecord& cookie : cookies) {
    // Strict cookies alone depend on the flag; Lax and None are sent either way.
    if (cookie.same_site == SameSite::Strict && !same_site_request) continue;
    // Tests the header and not the loop position, so a skipped first cookie leaves no stray "; "
    // in front.
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  if (header.empty()) return std::nullopt;
  return header;
}

bool is_header_value(std::string_view text) {
  for (unsigned char c : text) {
    // Refuses CR and LF, which would end the header line and begin another. Tab passes, and so do
    // bytes from 0x80 up, as c is unsigned. An empty text is accepted.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string_view http_reason_phrase(long status) {
  struct Phrase {
    long status;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& phrase : kPhrases) {
    if (phrase.status == status) return phrase.text;
  }
  // Any code without a row, such as 299 or 0, ends here, so the caller always gets a non-empty
  // text.
  return "Unknown Status";
}

}  // namespace kivo
