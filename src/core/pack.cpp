/*
 * Holds the rules for packing a web site as a Linux desktop app: its names, the hints read from
 * its page and manifest, its icon and colours, and the text of the launcher, the Debian control
 * data and the install record. Everything works on text and bytes passed in; nothing here touches
 * the disk or the network. scan_page and read_manifest gather hints, passing names through
 * clean_name and ranking icons by declared_size, and page_name then picks one name.
 * validate_documents runs the config parsers over the finished documents. format_record and
 * parse_record share one line format and must change together.
 */
#include "core/pack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/access.h"
#include "core/config.h"
#include "core/utf8.h"

namespace kivo::pack {
namespace {

// The characters a file name may hold here. It leaves out "/", white space and every byte above
// 0x7f, so check_file_name accepts ASCII names only.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Quotes a piece of input for an error message: control bytes become "?", so that they cannot act
// on a terminal or break the line, and more than 60 bytes are cut and marked with "...".
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 60)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  return "\"" + out + (text.size() > 60 ? "...\"" : "\"");
}

// `what` opens each message and names the value being checked. The tests for "/" and ".." come
// before the general character test only to give a clearer message for "/"; ".." needs its own
// test, since "." is an allowed character.
Status check_file_name(std::string_view what, std::string_view text) {
  if (text.empty()) return fail(std::string(what) + " is empty");
  if (text.size() > 255) return fail(std::string(what) + " is longer than 255 bytes");
  if (text.find('/') != std::string_view::npos) {
    return fail(std::string(what) + " " + shown(text) + " must not contain \"/\"");
  }
  if (text.find("..") != std::string_view::npos) {
    return fail(std::string(what) + " " + shown(text) + " must not contain \"..\"");
  }
  if (!std::all_of(text.begin(), text.end(), name_char)) {
    return fail(std::string(what) + " " + shown(text) + " may hold only letters, digits, '.', '_' and '-'");
  }
  // A leading "." would make a hidden file, and a leading "-" would be read as an option by
  // command line tools.
  if (text.front() == '.' || text.front() == '-') {
    return fail(std::string(what) + " " + shown(text) + " must not start with '.' or '-'");
  }
  return {};
}

// Decodes the character references a title or attribute commonly holds.
std::string decode_entities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // A reference is short: the search for its ';' stops after a few
    // bytes, which keeps a text of many '&' linear.
    const std::size_t end = text.substr(0, std::min(text.size(), i + 11)).find(';', i);
    // Without a ";" close by, the "&" is ordinary text and stays, as in "Q&A". Only the "&" is
    // written here; the bytes after it are handled by the next turns.
    if (end == std::string_view::npos || end - i > 10) {
      out += '&';
      continue;
    }
    const std::string_view ref = text.substr(i + 1, end - i - 1);
    uint32_t code = 0;
    if (ref == "amp") code = '&';
    else if (ref == "lt") code = '<';
    else if (ref == "gt") code = '>';
    else if (ref == "quot") code = '"';
    else if (ref == "apos") code = '\'';
    else if (ref == "nbsp") code = ' ';
    else if (ref.size() > 1 && ref[0] == '#') {
      // "&#65;" and "&#x41;" both give 65. The digits start after "#" or after "#x".
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      for (char c : ref.substr(hex ? 2 : 1)) {
        int digit = (c >= '0' && c <= '9') ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : -1;
        // The size is tested before each multiplication, so `code` is at most 0x10ffff when it is
        // multiplied by 16, which fits in 32 bits however many digits follow.
        if (digit < 0 || code > 0x10ffff) {
          code = 0;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      // Beyond the last code point, or a surrogate: neither can be written as UTF-8. Zero stands
      // for "not a reference" from here on, so "&#0;" stays as text too.
      if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) code = 0;
    }
    if (code == 0) {
      out += '&';
      continue;
    }
    // Written as UTF-8 by hand. For "&#233;" the code is 0xe9: 0xc0 | 3 gives 0xc3 and 0x80 | 0x29
    // gives 0xa9.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
    // Continues after the ";", so what was decoded is not decoded again: "&amp;lt;" gives "&lt;"
    // and not "<".
    i = end;
  }
  return out;
}

// Looks for a whole word in a list split at white space, such as a `rel` value. Only the list is
// lowered, so `token` must be given in lower case. "shortcut icon" holds "icon"; "mask-icon" does
// not.
bool has_token(std::string_view list, std::string_view token) {
  const std::string text = lowered(list);
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !space(text[end])) ++end;
    if (end > at && std::string_view(text).substr(at, end - at) == token) return true;
    at = end;
  }
  return false;
}

// The position of the end of the element's raw text ("</script" in any
// case), or the page's end. It looks at each byte from `at` up to there a
// bounded number of times and copies nothing, so that the scan of a page
// stays linear however many such elements it holds.
std::size_t skip_raw_text(std::string_view html, std::size_t at, std::string_view tag) {
  for (std::size_t open = html.find("</", at); open != std::string_view::npos; open = html.find("</", open + 2)) {
    const std::string_view name = html.substr(open + 2, tag.size());
    // `tag` must be in lower case, as only the page's bytes are lowered. The size test covers a
    // page that ends within the name, where `substr` returns less and std::equal would read too
    // far.
    if (name.size() == tag.size() &&
        std::equal(name.begin(), name.end(), tag.begin(), [](char a, char b) { return lower(a) == b; })) {
      return open;
    }
  }
  return html.size();
}

}  // namespace

std::string default_identifier(std::string_view host) {
  std::string text = lowered(host);
  if (text.starts_with("www.")) text.erase(0, 4);
  std::vector<std::string> labels;
  std::size_t at = 0;
  // The test is `<=` so that `at` may stand just past the text, where a last empty label is found
  // and dropped; `at = end + 1` then ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    std::string label = text.substr(at, end - at);
    for (char& c : label) {
      if (!name_char(c) || c == '.') c = '-';
    }
    if (!label.empty()) labels.push_back(label);
    at = end + 1;
  }
  std::string out;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) out += *it + ".";
  out += "app";
  while (!out.empty() && (out.front() == '-' || out.front() == '.')) out.erase(0, 1);
  return out;
}

Status check_identifier(std::string_view identifier) { return check_file_name("the identifier", identifier); }

Status check_binary_name(std::string_view name) { return check_file_name("the binary name", name); }

std::string command_name(std::string_view identifier, const std::optional<std::string>& main_binary_name) {
  return main_binary_name ? *main_binary_name : std::string(identifier);
}

// Both ends of a range count, so a single code point is written as a pair of equal values.
bool format_character(char32_t cp) {
  // General_Category Cf (Unicode 15.1).
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
      {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x202a, 0x202e},
      {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const auto& [first, last] : kRanges) {
    if (cp >= first && cp <= last) return true;
  }
  return false;
}

// Makes one line of plain text from a name. Runs of white space, "/" and "\" become one space, and
// none is kept at either end: " a/ /b" followed by a line break gives "a b".
Result<std::string> clean_name(std::string_view name) {
  if (!utf8::valid(name)) return fail("the name is not UTF-8 text");
  std::string out;
  bool gap = false;
  std::size_t code_points = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto u = static_cast<unsigned char>(name[i]);
    // The lead byte alone tells the length, which holds only because the whole name was checked as
    // UTF-8 above.
    std::size_t length = u < 0x80 ? 1 : u < 0xe0 ? 2 : u < 0xf0 ? 3 : 4;
    length = std::min(length, name.size() - i);
    const std::string_view cp = name.substr(i, length);
    i += length;
    // White space and slashes separate words, while other control characters vanish without
    // leaving a gap: a bell between "a" and "b" gives "ab".
    if (length == 1 && (u < 0x20 || u == 0x7f || u == '/' || u == '\\')) {
      if (space(static_cast<char>(u)) || u == '/' || u == '\\') gap = true;
      continue;
    }
    if (cp == " " || cp == "\xc2\xa0") {
      gap = true;
      continue;
    }
    // C1 controls and the format characters (zero-width and bidirectional
    // marks among them), which would let a name show as something else in
    // a launcher or hide what it holds.
    if (cp.size() == 2 && static_cast<unsigned char>(cp[0]) == 0xc2 && static_cast<unsigned char>(cp[1]) < 0xa0) continue;
    std::size_t decoded_length = 0;
    if (auto code = utf8::decode(cp, decoded_length); code && format_character(*code)) continue;
    if (code_points == 80) break;
    // A gap is written only when a further character follows and something stands before it, which
    // is what trims both ends.
    if (gap && !out.empty()) {
      out += ' ';
      ++code_points;
    }
    gap = false;
    out.append(cp);
    ++code_points;
  }
  if (out.empty()) return fail("the name is empty");
  // As a path component these two mean a folder itself and its parent, so they cannot serve as a
  // name.
  if (out == "." || out == "..") return fail("the name must not be \".\" or \"..\"");
  return out;
}

Status apply_setting(OrderedJson& document, std::string_view assignment) {
  // The first "=" splits, so the value may hold more of them, as a URL with a query does. An empty
  // key is refused.
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    return fail("--set " + shown(assignment) + ": expected KEY=VALUE");
  }
  const std::string key(assignment.substr(0, equals));
  const std::string_view value_text = assignment.substr(equals + 1);
  // These keys go into the first window entry, those of the list below into the document's top
  // level. A new setting has to be added to one of the two, or it is refused as unknown.
  static const std::vector<std::string_view> window_keys = {
      "url", "hide_title_bar", "transparent_title_bar", "hide_window_decorations", "fullscreen",
      "maximize", "width", "height", "resizable", "url_type", "always_on_top", "dark_mode",
      "disabled_web_shortcuts", "activation_shortcut", "hide_on_close", "incognito",
      "restore_last_url", "password_autosave", "title", "enable_wasm", "new_window", "start_to_tray",
      "force_internal_navigation", "internal_url_regex", "enable_find", "zoom", "min_width",
      "min_height", "ignore_certificate_errors"};
  static const std::vector<std::string_view> app_keys = {
      "user_agent", "system_tray", "system_tray_path", "proxy_url", "download_dir", "basic_auth",
      "multi_instance", "multi_window", "launch_at_login"};
  const bool window_key = std::find(window_keys.begin(), window_keys.end(), key) != window_keys.end();
  const bool app_key = std::find(app_keys.begin(), app_keys.end(), key) != app_keys.end();
  if (!window_key && !app_key) {
    return fail("--set " + shown(key) + ": unknown key; it is neither a field of the window entry nor an app switch");
  }
  // The value must be JSON, so `width=1200` sets a number, while a bare word fails and needs its
  // quotes.
  auto value = parse_ordered_json_strict(value_text);
  if (!value) {
    return fail("--set " + key + ": the value is not JSON (" + value.error() +
                "); a text is written in quotes, e.g. --set " + key + "='\"text\"'");
  }
  if (app_key) {
    document[key] = std::move(*value);
    return {};
  }
  if (!document.is_object() || !document.contains("windows") || !document["windows"].is_array() ||
      document["windows"].empty()) {
    return fail("--set " + key + ": the documents have no window entry");
  }
  document["windows"][0][key] = std::move(*value);
  return {};
}

// Runs the parsers and the rule builder one after the other and returns the first failure; what
// they build is thrown away.
Status validate_documents(std::string_view kivo_json, std::string_view app_json,
                          std::string_view capability_json) {
  auto config = parse_kivo_config(kivo_json);
  if (!config) return fail("Failed to parse kivo config: " + config.error());
  auto metadata = parse_app_metadata(app_json);
  if (!metadata) return fail("Failed to parse the app metadata document (app.json): " + metadata.error());
  // Has to come before the next step, which takes the first window and would be undefined on an
  // empty list.
  if (config->windows.empty()) return fail(std::string(kNoWindowsError));
  if (auto status = check_url_type(config->windows.front()); !status) return status;
  auto rules = build_access_rules(*config, capability_json);
  if (!rules) return fail(rules.error());
  return {};
}

// One pass from tag to tag, not a full HTML parser: it builds no tree and ignores nesting. For
// most hints the first usable value in the page wins; for the icon it is the largest declared
// size.
PageHints scan_page(std::string_view html) {
  PageHints hints;
  long icon_size = 0;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t open = html.find('<', at);
    if (open == std::string_view::npos) break;
    if (html.substr(open, 4) == "<!--") {
      const std::size_t end = html.find("-->", open + 4);
      // An unclosed comment takes up the rest of the page. Skipping comments keeps tags that are
      // commented out from giving hints.
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t i = open + 1;
    // In a closing tag the name stops at once at the "/", so `tag` is empty and matches no branch
    // below.
    std::size_t name_end = i;
    while (name_end < html.size() && !space(html[name_end]) && html[name_end] != '>' && html[name_end] != '/') {
      ++name_end;
    }
    const std::string tag = lowered(html.substr(i, name_end - i));
    i = name_end;
    // Attributes, each name[=value] with the value quoted or not.
    std::vector<std::pair<std::string, std::string>> attributes;
    while (i < html.size() && html[i] != '>') {
      if (space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      std::size_t n = i;
      while (n < html.size() && !space(html[n]) && html[n] != '=' && html[n] != '>') ++n;
      std::string name = lowered(html.substr(i, n - i));
      i = n;
      while (i < html.size() && space(html[i])) ++i;
      std::string value;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const char quote = html[i];
          const std::size_t end = html.find(quote, i + 1);
          // A quoted value may hold ">", so it is read up to its own quote. One that is never
          // closed runs to the end of the page, which ends the scan.
          const std::size_t stop = end == std::string_view::npos ? html.size() : end;
          value = decode_entities(html.substr(i + 1, stop - i - 1));
          i = stop == html.size() ? stop : stop + 1;
        } else {
          std::size_t v = i;
          while (v < html.size() && !space(html[v]) && html[v] != '>') ++v;
          value = decode_entities(html.substr(i, v - i));
          i = v;
        }
      }
      if (name.empty()) {
        ++i;
        continue;
      }
      attributes.emplace_back(std::move(name), std::move(value));
    }
    // Set before the branches below, because some of them leave with `continue`; otherwise the
    // same tag would be read for ever.
    at = i < html.size() ? i + 1 : html.size();
    // When an attribute is given twice, the first one counts. The pointer leads into `attributes`
    // and holds only for this tag.
    auto attribute = [&](std::string_view name) -> const std::string* {
      for (const auto& [key, value] : attributes) {
        if (key == name) return &value;
      }
      return nullptr;
    };
    if (tag == "link") {
      const std::string* rel = attribute("rel");
      const std::string* href = attribute("href");
      if (!rel || !href || href->empty()) continue;
      if (has_token(*rel, "manifest") && !hints.manifest) hints.manifest = *href;
      if ((has_token(*rel, "apple-touch-icon") || has_token(*rel, "apple-touch-icon-precomposed")) &&
          !hints.apple_touch_icon) {
        hints.apple_touch_icon = *href;
      }
      if (has_token(*rel, "icon")) {
        // Without sizes an icon ranks below every declared size, so that
        // the first of several undeclared ones stays.
        const std::string* sizes = attribute("sizes");
        // `sizes` with nothing usable gives -1, which is raised to 0 and so ranks like an icon
        // without sizes.
        const long size = sizes ? std::max(declared_size(*sizes), 0L) : 0;
        // Only a larger size replaces the icon, so of equal ones the first stays: with 16x16,
        // 32x32 and again 32x32, the second is kept.
        if (!hints.icon || size > icon_size) hints.icon = *href, icon_size = size;
      }
    } else if (tag == "meta") {
      const std::string* name = attribute("name");
      const std::string* property = attribute("property");
      const std::string* content = attribute("content");
      if (!content) continue;
      // `name` goes before `property`, so a tag with both is judged by `name` alone. A tag with
      // neither gets an empty key, which matches nothing.
      const std::string key = lowered(name ? *name : property ? *property : "");
      if (key == "theme-color" && !hints.theme_color) hints.theme_color = *content;
      std::optional<std::string>& named = key == "application-name" ? hints.application_name : hints.site_name;
      if ((key == "application-name" || key == "og:site_name") && !named) {
        // A value that clean_name refuses leaves the hint unset, so a later tag may still fill it.
        if (auto clean = clean_name(*content)) named = *clean;
      }
    } else if (tag == "title" && !hints.title) {
      // A title is raw text: a "<" in it starts no tag. The scan goes on at its "</title", which
      // is then read as a closing tag.
      const std::size_t end = skip_raw_text(html, at, "title");
      std::string text = decode_entities(html.substr(at, end - at));
      if (auto name = clean_name(text)) hints.title = *name;
      at = end;
    } else if (tag == "script" || tag == "style") {
      // Script and style text may hold "<link" or "<title" within strings, which must not be taken
      // for tags.
      at = skip_raw_text(html, at, tag);
    }
  }
  return hints;
}

// The largest square size in the list, or -1 when there is none: "32x32 180x180" gives 180 and
// "16x32" gives -1.
long declared_size(std::string_view sizes) {
  const std::string list = lowered(sizes);
  long size = -1;
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && space(list[at])) ++at;
    std::size_t end = at;
    while (end < list.size() && !space(list[end])) ++end;
    const std::string item = list.substr(at, end - at);
    at = end;
    if (item == "any") {
      // 1 << 20 is 1048576, above the largest size that five digits can state, 99999, so a
      // scalable icon wins over every fixed one.
      size = std::max(size, 1L << 20);  // scalable
      continue;
    }
    const std::size_t x = item.find('x');
    // At most five characters a side, so that std::stol below cannot overflow and throw.
    if (x == std::string::npos || x == 0 || x > 5 || item.size() - x - 1 > 5) continue;
    const std::string w = item.substr(0, x), h = item.substr(x + 1);
    // Only `w` is tested for digits; `h` is equal to it by then.
    if (w != h || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    size = std::max(size, std::stol(w));
  }
  return size;
}

// Cuts a title at its first separator, whichever kind that is: "Inbox - Mail | Example" gives
// "Inbox". The separators need single spaces around them, which clean_name has already seen to,
// and a hyphen within a word does not cut.
std::optional<std::string> title_name(std::string_view title) {
  auto whole = clean_name(title);
  if (!whole) return std::nullopt;
  std::size_t cut = std::string::npos;
  for (std::string_view separator : {" :: ", " | ", " - ", " \xe2\x80\x94 ", " \xe2\x80\x93 "}) {
    // `find` gives npos, the largest value, when a separator is absent, so std::min passes over
    // it.
    cut = std::min(cut, whole->find(separator));
  }
  if (cut != std::string::npos) {
    // The part before the cut may be no name by itself, as in ".. - Example"; then the whole title
    // is used.
    if (auto leading = clean_name(std::string_view(*whole).substr(0, cut))) return *leading;
  }
  return *whole;
}

// The names a page states for itself go before its title, which often describes a single page. The
// second field says where the name came from.
std::optional<PageName> page_name(const PageHints& hints) {
  if (hints.application_name) return PageName{*hints.application_name, "application-name"};
  if (hints.site_name) return PageName{*hints.site_name, "og:site_name"};
  if (hints.title) {
    if (auto name = title_name(*hints.title)) return PageName{*name, "the page title"};
  }
  return std::nullopt;
}

ManifestHints read_manifest(std::string_view text) {
  ManifestHints hints;
  // Parsed without exceptions: broken text gives a discarded value, which is no object, so the
  // hints come back empty.
  const Json manifest = Json::parse(text, nullptr, false);
  if (!manifest.is_object()) return hints;
  // "name" goes first; "short_name" is used when the former is missing, no string or refused by
  // clean_name.
  for (const char* key : {"name", "short_name"}) {
    auto it = manifest.find(key);
    if (it != manifest.end() && it->is_string()) {
      if (auto name = clean_name(it->get<std::string>())) {
        hints.name = *name;
        break;
      }
    }
  }
  if (auto it = manifest.find("theme_color"); it != manifest.end() && it->is_string()) {
    hints.theme_color = it->get<std::string>();
  }
  auto icons = manifest.find("icons");
  if (icons == manifest.end() || !icons->is_array()) return hints;
  // Starts below 0 so that an icon of unknown size, which counts as 0, is taken when there is
  // nothing better.
  long best = -1;
  for (const Json& icon : *icons) {
    if (!icon.is_object()) continue;
    auto src = icon.find("src");
    if (src == icon.end() || !src->is_string() || src->get<std::string>().empty()) continue;
    if (auto purpose = icon.find("purpose"); purpose != icon.end() && purpose->is_string() &&
                                            !has_token(purpose->get<std::string>(), "any")) {
      continue;  // maskable or monochrome only: drawn for a mask, not as it is
    }
    long size = 0;  // unknown sizes come last
    if (auto sizes = icon.find("sizes"); sizes != icon.end() && sizes->is_string()) {
      size = declared_size(sizes->get<std::string>());
      if (size < 0) continue;  // only sizes that are not square
    }
    if (size > best) {
      best = size;
      hints.icon = src->get<std::string>();
    }
  }
  return hints;
}

// Gives 0xRRGGBB for "#rgb" or "#rrggbb", and nothing for named colours or forms with alpha.
std::optional<uint32_t> parse_hex_colour(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.size() != 4 && text.size() != 7) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  uint32_t value = 0;
  for (char c : text.substr(1)) {
    const char l = lower(c);
    const int digit = (l >= '0' && l <= '9') ? l - '0' : (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
    // The short form doubles each digit: "#1af" grows from 0x11 to 0x11aa to 0x11aaff.
    if (text.size() == 4) value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// The same host gets the same colour each time. The hash picks only the hue; saturation and
// lightness are fixed, so that the tiles look alike in strength.
uint32_t monogram_colour(std::string_view host) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : host) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  const double h = (hash % 360) / 60.0, s = 0.55, l = 0.42;
  const double c = (1 - std::fabs(2 * l - 1)) * s;
  const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  // HSL to RGB: `h` is the hue in sixths of the circle, from 0 to below 6, and picks which
  // channels get `c` and `x`. At hue 0, c = 0.462 and m = 0.189, so red is 0.651 * 255 = 166 and
  // the others 48: 0xa63030.
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const double m = l - c / 2;
  auto byte = [m](double v) { return static_cast<uint32_t>(std::lround((v + m) * 255)); };
  return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Undoes the sRGB curve of each channel and weighs them by how bright they look. The weights add
// up to 1, so black gives 0 and white 1.
double relative_luminance(uint32_t rgb) {
  auto linear = [](uint32_t byte) {
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((rgb >> 16) & 0xff) + 0.7152 * linear((rgb >> 8) & 0xff) + 0.0722 * linear(rgb & 0xff);
}

double contrast_ratio(uint32_t a, uint32_t b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t monogram_ink(uint32_t background) {
  constexpr uint32_t kWhite = 0xffffff, kBlack = 0x000000;
  return contrast_ratio(kWhite, background) >= contrast_ratio(kBlack, background) ? kWhite : kBlack;
}

bool ico_file(std::string_view bytes) {
  // The length is given because the text holds zero bytes, at the first of which a plain literal
  // would end.
  return bytes.size() >= 6 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4);
}

// Picks the image with the most pixels among those within `largest_side`, and the deeper one of
// equal sizes. A PNG is returned as it is, a bitmap wrapped in an ICO file of its own. Damaged or
// unknown entries are passed over, so one bad entry does not spoil the file.
Result<std::string> largest_ico_image(std::string_view ico, unsigned largest_side) {
  auto u16 = [](std::string_view b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  auto u32 = [&](std::string_view b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
  auto be32 = [](std::string_view b, std::size_t at) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  if (!ico_file(ico)) return fail("not an ICO file");
  const std::size_t count = u16(ico, 4);
  if (count == 0) return fail("the ICO file holds no image");
  if (ico.size() < 6 + 16 * count) return fail("the ICO file is cut short in its directory");

  struct Best {
    std::size_t entry = 0;
    uint32_t width = 0, height = 0;
    uint64_t area = 0;
    uint32_t depth = 0;
    bool png = false;
  };
  std::optional<Best> best;
  std::string oversized;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const uint64_t length = u32(ico, entry + 8), offset = u32(ico, entry + 12);
    // The image must lie behind the directory and within the file. Both numbers are 64 bits wide,
    // so their sum cannot wrap.
    if (offset < 6 + 16 * count || offset + length > ico.size()) continue;
    const std::string_view data = ico.substr(offset, length);
    uint32_t width = 0, height = 0, depth = 0;
    bool png = false;
    if (data.size() >= 24 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n" && data.substr(12, 4) == "IHDR") {
      png = true;
      // The size comes from the image's own header, not from the directory entry. A PNG counts as
      // 32 bits deep when sizes are equal.
      width = be32(data, 16), height = be32(data, 20);
      depth = 32;
    } else if (const uint32_t header = data.size() >= 40 ? u32(data, 0) : 0;
               header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
      // BITMAPINFOHEADER (or a later version of it): signed width and
      // height; the height counts the colour rows and the mask's rows.
      const auto w = static_cast<int32_t>(u32(data, 4)), h = static_cast<int32_t>(u32(data, 8));
      // Negated as unsigned, since the most negative 32-bit value has no positive counterpart. The
      // height is halved for the mask: a 32 x 32 icon states 64.
      width = w < 0 ? 0u - static_cast<uint32_t>(w) : static_cast<uint32_t>(w);
      height = (h < 0 ? 0u - static_cast<uint32_t>(h) : static_cast<uint32_t>(h)) / 2;
      depth = u16(data, 14);
    } else {
      continue;
    }
    if (width == 0 || height == 0) continue;
    // Rows are padded to 4 bytes. At 32 x 32 with 24 bits a row takes (768 + 31) / 32 * 4 = 96
    // bytes, so at least 40 + 96 * 32 = 3112 are needed. Images over the side limit skip this
    // test, so that the next one can report their size.
    if (!png && width <= largest_side && height <= largest_side &&
        data.size() < 40 + (static_cast<uint64_t>(width) * depth + 31) / 32 * 4 * height) {
      continue;  // fewer bytes than its colour rows: no decoder gets to allocate for it
    }
    if (width > largest_side || height > largest_side) {
      // Kept for the error message only, which is given when no other entry can be used.
      oversized = std::to_string(width) + "x" + std::to_string(height);
      continue;
    }
    const uint64_t area = static_cast<uint64_t>(width) * height;
    if (!best || area > best->area || (area == best->area && depth > best->depth)) best = Best{entry, width, height, area, depth, png};
  }
  if (!best) {
    if (!oversized.empty()) {
      return fail("the image is " + oversized + " pixels; an icon may have at most " + std::to_string(largest_side) +
                  " a side");
    }
    return fail("the ICO file holds no image that can be read");
  }
  const std::string_view entry = ico.substr(best->entry, 16);
  const std::string_view data = ico.substr(u32(entry, 12), u32(entry, 8));
  if (best->png) return std::string(data);
  // The bitmap alone, as an ICO of one entry right after the directory,
  // which says what the bitmap's own header says.
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
  };
  std::string out("\0\0\1\0\1\0", 6);
  // A side of 256 does not fit in a byte and becomes 0, which is how an ICO directory states 256.
  out += le(best->width & 0xff, 1) + le(best->height & 0xff, 1) + le(0, 2) + le(1, 2) + le(best->depth, 2);
  // The bitmap starts at 22, after the header of 6 bytes and the single entry of 16.
  out += le(static_cast<uint32_t>(data.size()), 4) + le(22, 4);
  out.append(data);
  return out;
}

// The first ASCII letter or digit anywhere in the name goes before other scripts. Failing that,
// the first complete UTF-8 character beyond ASCII is taken, unchanged in case, and "?" if there is
// none.
std::string monogram_letter(std::string_view name) {
  for (char c : name) {
    if ((c >= 'a' && c <= 'z')) return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto u = static_cast<unsigned char>(name[i]);
    if (u >= 0xc0) {
      std::size_t length = u < 0xe0 ? 2 : u < 0xf0 ? 3 : 4;
      if (i + length <= name.size() && utf8::valid(name.substr(i, length))) return std::string(name.substr(i, length));
    }
  }
  return "?";
}

// Escapes a value for a desktop file, where a raw line break would start a new key. Other control
// characters are dropped.
std::string desktop_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
  }
  return out;
}

// Quotes one argument by the rules of the Exec key. "%" is doubled with or without quotes, since a
// single one starts a field code: "/opt/my app/50%" becomes "/opt/my app/50%%" within quotes.
std::string desktop_exec_argument(std::string_view path) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = path.find_first_of(kReserved) != std::string_view::npos || path.empty();
  if (quote) out += '"';
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktop_file(const DesktopEntry& entry) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + desktop_value(entry.name) + "\n";
  if (!entry.comment.empty()) out += "Comment=" + desktop_value(entry.comment) + "\n";
  // The two kinds of escaping are applied in this order, since a reader undoes them in reverse. A
  // "$" becomes "\$" for the argument and then "\\$" in the file.
  out += "Exec=" + desktop_value(desktop_exec_argument(entry.exec)) + "\n";
  out += "Icon=" + desktop_value(entry.icon) + "\n";
  out += "Terminal=false\nCategories=Network;\nStartupNotify=true\n";
  out += "StartupWMClass=" + desktop_value(entry.identifier) + "\n";
  return out;
}

// "My_App" gives "my-app". A Debian name starts with a letter or digit and has at least two
// characters, so "_x" is cut to "x" and then becomes "kivo-app-x".
std::string debian_package_name(std::string_view binary_name) {
  std::string out;
  for (char c : binary_name) {
    const char l = lower(c);
    out += ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '-') ? l : '-';
  }
  while (!out.empty() && !((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= '0' && out[0] <= '9'))) out.erase(0, 1);
  if (out.size() < 2) out = "kivo-app" + (out.empty() ? "" : "-" + out);
  return out;
}

std::string debian_version(std::string_view version) {
  std::string out;
  for (char c : version) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '+' || c == '~') {
      out += c;
    } else if (c == '-' || c == '_') {
      out += '.';
    }
  }
  // A version has to start with a digit: "v2" becomes "0~v2", and an empty one "0".
  if (out.empty() || out[0] < '0' || out[0] > '9') out = "0" + (out.empty() ? "" : "~" + out);
  return out;
}

std::string deb_control(const DebControl& control) {
  std::string out;
  out += "Package: " + control.package + "\n";
  out += "Version: " + control.version + "\n";
  out += "Architecture: " + control.architecture + "\n";
  out += "Maintainer: Kivo packer <kivo-pack@example.org>\n";
  out += "Depends: " + (control.depends.empty() ? "" : control.depends + ", ") + std::string(kRuntimeDepends) + "\n";
  out += "Section: web\nPriority: optional\n";
  if (!control.url.empty()) out += "Homepage: " + control.url + "\n";
  const std::string name = control.name.empty() ? control.package : control.name;
  out += "Description: " + name + " as a desktop app\n";
  // Lines that go on with the description must start with a space, or they would be read as new
  // fields.
  out += " " + name + " in a window of its own, with its own launcher entry,\n";
  out += " icon, notifications and downloads.\n";
  return out;
}

// One path a line, with "d " before a folder and "f " before a file. The first line starts with
// "#", which parse_record skips.
std::string format_record(const Record& record) {
  std::string out = "# kivo-pack install record\n";
  for (const std::string& folder : record.folders) out += "d " + folder + "\n";
  for (const std::string& file : record.files) out += "f " + file + "\n";
  return out;
}

Result<Record> parse_record(std::string_view text) {
  Record record;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The shortest line allowed is "f /", so only absolute paths pass. Parts that are "..", or a
    // "." between slashes, are refused, because they would let a path lead elsewhere than its text
    // says. One bad line fails the whole record, so no half of it is acted on.
    if (line.size() < 3 || (line[0] != 'f' && line[0] != 'd') || line[1] != ' ' || line[2] != '/' ||
        line.find('\0') != std::string_view::npos || line.find("/../") != std::string_view::npos ||
        line.ends_with("/..") || line.find("/./") != std::string_view::npos) {
      return fail("the install record has a line that is not a recorded path: " + shown(line));
    }
    (line[0] == 'f' ? record.files : record.folders).emplace_back(line.substr(2));
  }
  return record;
}

// Desktop tools build these two files from the entries of every app in the folder, so they do not
// belong to one app alone.
bool shared_cache(std::string_view path) {
  return path.ends_with("/mimeinfo.cache") || path.ends_with("/icon-theme.cache");
}

// Compares text only; parse_record has to have refused ".." parts before. The root itself does not
// count as below it.
bool recorded_path_allowed(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    // An empty root or one ending in "/" matches nothing, so "/" can never allow the whole file
    // system.
    if (root.empty() || root.back() == '/') continue;
    // The "/" after the root is needed: with the root "/usr/share", the path "/usr/shared/x"
    // starts with the same text but lies outside.
    if (path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/') return true;
  }
  return false;
}

}  // namespace kivo::pack
