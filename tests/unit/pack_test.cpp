/*
 * These tests cover the steps that turn a web site into an installed app: deriving names, editing
 * and validating the configuration, scanning the page and its manifest for hints, choosing an icon
 * or drawing colours for a monogram, and writing the desktop entry, package data and install
 * record. Many are tables run through one function, where a null expected text marks a refusal or
 * a missing result, as the struct's comment says. The icon tests assemble ICO and PNG bytes with
 * small helpers, so a directory can contradict its data. The settings tests read documents from
 * the source tree through KIVO_SOURCE_DIR.
 */
#include "core/pack.h"
#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::pack {
namespace {

// The path is relative to the source tree. A stream that did not open gives an empty string rather
// than an error, so a wrong path shows up as empty text in the caller.
std::string read(const std::string& relative) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PackNames, DefaultIdentifierIsTheReversedHostPlusApp) {
  struct Case {
    const char* host;
    const char* identifier;
  } cases[] = {
      {"example.org", "org.example.app"},
      {"www.example.org", "org.example.app"},
      {"Chat.Example.CO.uk", "uk.co.example.chat.app"},
      {"127.0.0.1", "1.0.0.127.app"},
      {"[::1]", "1-.app"},
      {"xn--bcher-kva.example", "example.xn--bcher-kva.app"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_identifier(c.host), c.identifier) << c.host;
}

// Several cases break more than one rule, which fixes the order of the checks: "../../.bashrc" is
// reported for its slash, and ".." for the double dot rather than for its leading dot.
TEST(PackNames, IdentifiersAndBinaryNamesAreSafeFileNames) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"org.example.app", nullptr},
      {"org.ex_ample-1.app", nullptr},
      {"a/b", "must not contain \"/\""},
      {"../../.bashrc", "must not contain \"/\""},
      {"org..app", "must not contain \"..\""},
      {"..", "must not contain \"..\""},
      {".hidden", "must not start with '.' or '-'"},
      {"-rf", "must not start with '.' or '-'"},
      {"org.example app", "may hold only letters, digits, '.', '_' and '-'"},
      {"org.exämple.app", "may hold only letters"},
      {"a\nb", "may hold only letters"},
      {"", "is empty"},
  };
  for (const Case& c : cases) {
    // Both checks have to agree on each text, with the same fragment in their messages.
    for (const Status& status : {check_identifier(c.text), check_binary_name(c.text)}) {
      if (!c.error) {
        EXPECT_TRUE(status) << c.text << ": " << status.error();
      } else {
        ASSERT_FALSE(status) << c.text;
        // A search instead of a comparison, so a case may give just the part of the message that
        // matters to it.
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
      }
    }
  }
  // The 256 letters are all allowed characters, so length alone is the ground for refusal.
  EXPECT_FALSE(check_identifier(std::string(256, 'a')));
}

TEST(PackNames, CommandsComeFromTheIdentifierWhateverTheSiteCallsItself) {
  // A site's host gives the default identifier; its name or title is never
  // an input of the command, so those of common commands change nothing.
  struct Case {
    const char* host;
    const char* site_name;
    const char* command;
  } cases[] = {
      {"mail.example.org", "xdg-open", "org.example.mail.app"},
      {"example.org", "sudo", "org.example.app"},
      {"xdg-open", "pip", "xdg-open.app"},
      {"sudo", "../../bin/sh", "sudo.app"},
      {"ls.example", "ls", "example.ls.app"},
  };
  for (const Case& c : cases) {
    // With no name of its own given, the command is the identifier itself. The ".app" at its end
    // keeps a host such as "sudo" from yielding the command sudo.
    const std::string command = command_name(default_identifier(c.host), std::nullopt);
    EXPECT_EQ(command, c.command) << c.host;
    // The site's name goes into neither call above; it is in the table for this comparison alone.
    EXPECT_NE(command, c.site_name);
    EXPECT_TRUE(check_binary_name(command)) << command;
  }
  // A folder's own mainBinaryName is the developer's choice.
  EXPECT_EQ(command_name("com.kivo.a362349", "kivo-orvantachat"), "kivo-orvantachat");
}

// Slashes and backslashes turn into spaces, runs of white space shrink to one space, and control
// and format characters vanish. "../../.config/evil" thus becomes ".. .. .config evil", which can
// no longer name a path. Text with nothing but dots or separators left is refused.
TEST(PackNames, NamesFromSitesLoseWhatCouldEscapeOrMislead) {
  struct Case {
    // Some literals below are split in two because a hex escape takes all hex digits that follow:
    // without the split, the "c" of "cod.exe" would become part of the escape before it.
    std::string text;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"Example Domain", "Example Domain"},
      {"  Example \n\t Domain  ", "Example Domain"},
      {"../../.config/evil", ".. .. .config evil"},
      {"a/b\\c", "a b c"},
      {"..", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"\x01\x02", nullptr},
      {"bad\xff utf8", nullptr},
      {"Mail \xe2\x80\xae" "cod.exe", "Mail cod.exe"},
      {"Caf\xc3\xa9 \xc2\x85x", "Caf\xc3\xa9 x"},
      // Zero-width and bidirectional marks and the other format characters.
      {"Pay\xe2\x80\x8bPal", "PayPal"},                   // U+200B
      {"Bank\xe2\x80\x8f", "Bank"},                        // U+200F
      {"\xd8\x9c" "Mail", "Mail"},                         // U+061C
      {"a\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e" "b", "ab"},  // U+200C-U+200E
      {"\xe2\x80\xaa\xe2\x80\xac" "x", "x"},               // U+202A, U+202C
      {"w\xe2\x81\xa0\xe2\x81\xa4" "d", "wd"},             // U+2060, U+2064
      {"\xe2\x81\xa6" "rtl\xe2\x81\xa9", "rtl"},           // U+2066, U+2069
      {"\xef\xbb\xbf" "Start", "Start"},                  // U+FEFF
      {"soft\xc2\xad" "hyphen", "softhyphen"},             // U+00AD
      {"tag\xf3\xa0\x80\x81", "tag"},                      // U+E0001
      {"\xe2\x80\x8b\xe2\x80\x8f", nullptr},               // nothing else
      {"Se\xc3\xb1or \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac", "Se\xc3\xb1or \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac"},
      {std::string(200, 'x'), nullptr},
  };
  for (const Case& c : cases) {
    auto name = clean_name(c.text);
    // The long text is told apart by its size, since its null name would otherwise mean a refusal.
    // It is accepted and cut to 80 bytes.
    if (c.text.size() == 200) {
      ASSERT_TRUE(name);
      EXPECT_EQ(name->size(), 80u);
      continue;
    }
    // Invalid UTF-8 is among the refusals: such a text is turned down whole, not repaired.
    if (!c.name) {
      EXPECT_FALSE(name) << c.text;
    } else {
      ASSERT_TRUE(name) << c.text << ": " << name.error();
      EXPECT_EQ(*name, c.name);
    }
  }
}

TEST(PackSettings, SetChangesTheFirstWindowOrAnAppSwitchAndTheRuntimeParserJudgesIt) {
  const std::string kivo = read("src/pack/template/kivo.json");
  const std::string capability = read("config/capability.json");
  const std::string app = R"({"identifier":"org.example.app","productName":"Example"})";
  // The unchanged documents have to be valid first; otherwise a failure in the table could not be
  // put down to its setting.
  ASSERT_TRUE(validate_documents(kivo, app, capability));

  struct Case {
    const char* assignment;
    const char* error;  // nullptr: the documents stay valid
  } cases[] = {
      {"hide_on_close=true", nullptr},
      {"width=1200", nullptr},
      {"title=\"Mail\"", nullptr},
      {"title=null", nullptr},
      {"multi_window=true", nullptr},
      {"download_dir=\"/tmp/x\"", nullptr},
      {"system_tray={\"macos\":false,\"linux\":true,\"windows\":false}", nullptr},
      {"colour=\"red\"", "--set \"colour\": unknown key"},
      {"inject=[]", "unknown key"},
      {"width", "expected KEY=VALUE"},
      {"=1", "expected KEY=VALUE"},
      {"width=wide", "--set width: the value is not JSON"},
      {"title=My App", "--set title: the value is not JSON"},
      {"width=\"1200\"", "Failed to parse kivo config: windows[0].width: invalid type: string \"1200\", expected f64"},
      {"zoom=-5", "Failed to parse kivo config: windows[0].zoom: invalid value: integer `-5`, expected u32"},
      {"hide_on_close=1", "Failed to parse kivo config: windows[0].hide_on_close: invalid type: integer `1`, expected a boolean"},
      {"multi_window=\"yes\"", "Failed to parse kivo config: multi_window: invalid type: string \"yes\", expected a boolean"},
      {"url_type=\"Web\"", "url_type must be 'web' or 'local', got 'Web'"},
      {"url=\"ftp://example.org/\"", ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that settings do not add up and a refused one leaves no trace
    // in the next.
    OrderedJson document = OrderedJson::parse(kivo);
    Status status = apply_setting(document, c.assignment);
    // Validation runs only if the assignment could be applied. The value has to be JSON, so
    // title=My App already fails as an assignment, while width="1200" is proper JSON and fails on
    // its type with the path windows[0].width.
    if (status) status = validate_documents(document.dump(), app, capability);
    if (!c.error) {
      EXPECT_TRUE(status) << c.assignment << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.assignment;
      EXPECT_NE(status.error().find(c.error), std::string::npos) << c.assignment << ": " << status.error();
    }
  }
  OrderedJson document = OrderedJson::parse(kivo);
  ASSERT_TRUE(apply_setting(document, "width=1200"));
  ASSERT_TRUE(apply_setting(document, "multi_instance=true"));
  ASSERT_TRUE(apply_setting(document, "launch_at_login=true"));
  // The key decides the place: width lands in the first window, while the two switches below land
  // at the top level of the document.
  EXPECT_EQ(document["windows"][0]["width"], 1200);
  EXPECT_EQ(document["multi_instance"], true);
  EXPECT_EQ(document["launch_at_login"], true);
  // Reading the result back through the runtime's parser shows that the switch is not just stored
  // but also understood.
  auto parsed = parse_kivo_config(document.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->launch_at_login);
}

TEST(PackSettings, MetadataAndEmptyWindowsFailWithTheRuntimeTexts) {
  const std::string capability = read("config/capability.json");
  const std::string kivo = read("src/pack/template/kivo.json");
  auto status = validate_documents(kivo, R"({"productName":"x"})", capability);
  ASSERT_FALSE(status);
  // The whole message is compared here, so a change of the runtime's wording has to be made in
  // this test too.
  EXPECT_EQ(status.error(), "Failed to parse the app metadata document (app.json): missing field `identifier`");
  OrderedJson empty = OrderedJson::parse(kivo);
  // The key stays, with an empty array, so the message is about the number of windows and not
  // about a missing field.
  empty["windows"] = OrderedJson::array();
  status = validate_documents(empty.dump(), R"({"identifier":"a"})", capability);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "kivo.json must define at least one window configuration");
}

TEST(PackSite, PageHintsFromHostileMarkup) {
  // The page mixes decoys with real hints. A title or link inside a comment or script does not
  // count, tag and attribute names match in either case, values may be quoted or bare, and rel is
  // a list of words. The first match wins, so /second.json and the title in the body are passed
  // over.
  const PageHints hints = scan_page(
      "<!doctype html><html><head><!-- <title>not this</title> -->"
      "<script>var s = '<title>nor this</title><link rel=manifest href=/evil.json>';</script>"
      "<TITLE> Caf&eacute; &amp; Bar &#x2603; </TITLE>"
      "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href='/touch.png'>"
      "<link REL='stylesheet manifest' href=\"/app.webmanifest\">"
      "<link rel=manifest href=/second.json>"
      "<meta name=theme-color content=\"#336699\">"
      "</head><body><title>late</title>");
  // The outer spaces are trimmed, and &amp; and the numeric reference are decoded, while &eacute;
  // stays as written.
  EXPECT_EQ(hints.title, "Caf&eacute; & Bar \xe2\x98\x83");
  EXPECT_EQ(hints.manifest, "/app.webmanifest");
  EXPECT_EQ(hints.apple_touch_icon, "/touch.png");
  EXPECT_EQ(hints.theme_color, "#336699");

  // Unterminated constructs end the scan instead of running past the text.
  for (const char* html : {"<title>open", "<link rel='manifest", "<!-- open", "<script>x", "<", "<a b=", "&#99999999999;"}) {
    const PageHints partial = scan_page(html);
    EXPECT_FALSE(partial.manifest) << html;
  }
  // The title goes through the same cleaning as other names from sites; one that cleans to nothing
  // counts as missing.
  EXPECT_EQ(scan_page("<title>../../x</title>").title, ".. .. x");
  EXPECT_FALSE(scan_page("<title> \x01 </title>").title);
}

// Pages of a few MiB built to make a scanner quadratic: each case finds the
// hint that follows the filler. The unit tests' ctest TIMEOUT (60 s) bounds
// them; a linear scan takes milliseconds, the copy of the rest of the page
// per element took more than a minute.
TEST(PackSite, ScanIsLinearOnPagesBuiltToBeSlow) {
  // Whole pieces are added until the size is reached, so the result may run over by less than one
  // piece, which the reservation allows for. The three bytes of "</b" are repeated 699051 times
  // and give 2097153 bytes.
  auto repeated = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
  };
  // This is 2097152 bytes, or 2 MiB.
  constexpr std::size_t kSize = 2 << 20;
  // Both hints sit behind the filler, so finding them shows that the scan got through it and still
  // knew where it was.
  const std::string tail = R"(<link rel="manifest" href="/m.json"><title>Found</title>)";
  struct Case {
    const char* what;
    std::string page;
  } cases[] = {
      {"empty style elements", repeated("<style></style>", kSize) + tail},
      {"empty script elements in upper case", repeated("<SCRIPT></SCRIPT>", kSize) + tail},
      {"closings of another element inside a style",
       "<style>" + repeated("</b", kSize) + "</style>" + tail},
      {"references without their ';' in an attribute",
       "<meta name=x content=\"" + repeated("&", kSize) + "\">" + tail},
      {"unclosed tags", repeated("<a ", kSize) + ">" + tail},
  };
  for (const Case& c : cases) {
    const PageHints hints = scan_page(c.page);
    // The "-" stands in for a missing hint, which then fails the comparison instead of an empty
    // optional being read.
    EXPECT_EQ(hints.manifest.value_or("-"), "/m.json") << c.what;
    EXPECT_EQ(hints.title.value_or("-"), "Found") << c.what;
  }
}

TEST(PackSite, ManifestNameAndTheLargestSquareIconForAnyPurpose) {
  // Only /i-512.png meets all conditions at the top size: its largest listed size is 512x512, and
  // its purposes include "any". The wide image is not square, the mask is for masking alone, one
  // entry has no size, and the 2048 entry has a number as its source.
  ManifestHints m = read_manifest(R"({
    "short_name": "Ex", "name": "Example App", "theme_color": "#abc",
    "icons": [
      {"src": "/i-192.png", "sizes": "192x192"},
      {"src": "/wide.png", "sizes": "1024x512"},
      {"src": "/mask.png", "sizes": "1024x1024", "purpose": "maskable"},
      {"src": "/i-512.png", "sizes": "48x48 512x512", "purpose": "maskable any"},
      {"src": "/nosize.png"},
      {"src": 5, "sizes": "2048x2048"}
    ]})");
  EXPECT_EQ(m.name, "Example App");
  EXPECT_EQ(m.icon, "/i-512.png");
  // Each digit of the short form is doubled, so #abc is 0xaabbcc.
  EXPECT_EQ(parse_hex_colour(*m.theme_color), 0xaabbccu);

  // The name " / " cleans to nothing, so short_name takes its place.
  EXPECT_EQ(read_manifest(R"({"short_name":"Ex","name":" / ","icons":[{"src":"a.svg","sizes":"any"},{"src":"b.png","sizes":"512x512"}]})").name, "Ex");
  // The size "any" outranks a number, so the scalable icon is preferred to 512x512.
  EXPECT_EQ(read_manifest(R"({"icons":[{"src":"a.svg","sizes":"any"},{"src":"b.png","sizes":"512x512"}]})").icon, "a.svg");
  // An absurd size rules the entry out, even though no other icon is there to take.
  EXPECT_EQ(read_manifest(R"({"icons":[{"src":"a.png","sizes":"99999999x99999999"}]})").icon, std::nullopt);
  // Broken JSON and members of the wrong type give empty hints, so a bad manifest does not stop
  // the caller.
  for (const char* text : {"", "[]", "{", "{\"icons\":{}}", "{\"name\":5,\"icons\":[1,null]}"}) {
    const ManifestHints none = read_manifest(text);
    EXPECT_FALSE(none.name || none.icon) << text;
  }
}

TEST(PackSite, ColoursAndMonogramLetters) {
  EXPECT_EQ(parse_hex_colour("#336699"), 0x336699u);
  // Space around the colour is ignored, as is the case of its digits.
  EXPECT_EQ(parse_hex_colour(" #FfF "), 0xffffffu);
  for (const char* text : {"336699", "#12345", "red", "#ggg", "rgb(1,2,3)"}) EXPECT_FALSE(parse_hex_colour(text)) << text;
  // The colour depends on the host alone, so packing the same site again gives the same monogram.
  EXPECT_EQ(monogram_colour("example.org"), monogram_colour("example.org"));
  EXPECT_NE(monogram_colour("example.org"), monogram_colour("example.com"));
  EXPECT_EQ(monogram_letter("example.org"), "E");
  EXPECT_EQ(monogram_letter("  3d viewer"), "3");
  // An ASCII letter or digit is preferred, here the "t" after a two-byte character. If there is
  // none, as in the next check, the first character is taken with all three of its bytes; an empty
  // name gives "?".
  EXPECT_EQ(monogram_letter("\xc3\xa9t\xc3\xa9"), "T");
  EXPECT_EQ(monogram_letter("\xe6\x97\xa5\xe6\x9c\xac"), "\xe6\x97\xa5");
  EXPECT_EQ(monogram_letter(""), "?");
}

// The sources have a fixed rank whatever their order in the page: application-name, then
// og:site_name, then the title. A title is cut at its earliest separator of any sort, so "A | B ::
// C" gives "A".
TEST(PackSite, NameFromApplicationNameSiteNameOrTheTitlesLeadingSegment) {
  struct Case {
    std::string head;
    const char* name;    // nullptr: the page names itself nowhere
    const char* source;
  } cases[] = {
      {"<title>Acme Webmail :: Welcome to Acme Webmail</title>", "Acme Webmail", "the page title"},
      {"<title>Inbox | Mail</title>", "Inbox", "the page title"},
      {"<title>Docs - Sign in - Example</title>", "Docs", "the page title"},
      {"<title>Chat \xe2\x80\x94 Example</title>", "Chat", "the page title"},
      {"<title>Chat \xe2\x80\x93 Example</title>", "Chat", "the page title"},
      {"<title>A | B :: C</title>", "A", "the page title"},
      // Separators need their spaces: hyphenated and colon-holding names stay whole.
      {"<title>Wi-Fi Setup</title>", "Wi-Fi Setup", "the page title"},
      {"<title>Re:Mail|Box</title>", "Re:Mail|Box", "the page title"},
      // White space is collapsed before the title is cut.
      {"<title>Mail\n\t::  Welcome</title>", "Mail", "the page title"},
      // An empty leading segment leaves the whole title.
      {"<title>\xe2\x80\x8b | Example</title>", "| Example", "the page title"},
      {"<title>Webmail :: Welcome</title><meta name=\"application-name\" content=\"Example Mail\">",
       "Example Mail", "application-name"},
      {"<meta property=\"og:site_name\" content=\"Example Site\"><title>Home | Example</title>", "Example Site",
       "og:site_name"},
      {"<meta property=og:site_name content=Site><META NAME=Application-Name CONTENT=\"App\">", "App",
       "application-name"},
      // A name that cleans to nothing counts as none; the next source speaks.
      {"<meta name=application-name content=\" / \"><title>Real :: x</title>", "Real", "the page title"},
      {"<meta name=application-name content=\"../../x\">", ".. .. x", "application-name"},
      {"<meta name=application-name><title></title>", nullptr, ""},
  };
  for (const Case& c : cases) {
    const auto named = page_name(scan_page(c.head));
    if (!c.name) {
      EXPECT_FALSE(named) << c.head;
      // The source is not looked at when there is no name, so its value in such a case does not
      // matter.
      continue;
    }
    ASSERT_TRUE(named) << c.head;
    EXPECT_EQ(named->name, c.name) << c.head;
    EXPECT_EQ(named->source, c.source) << c.head;
  }
}

// A declared size beats none, "any" beats numbers, and among links without sizes the first is
// taken. For "32x32 96x96" the larger counts. Unlike in a manifest, an icon that is not square is
// still accepted, as 64x32 shows.
TEST(PackSite, IconLinkWithTheLargestDeclaredSizeElseTheFirst) {
  struct Case {
    const char* head;
    const char* icon;  // nullptr: none
  } cases[] = {
      {"<link rel=\"shortcut icon\" href=\"skins/favicon.ico?s=1\">", "skins/favicon.ico?s=1"},
      {"<link rel=icon href=/a.png><link rel=icon href=/b.png>", "/a.png"},
      {"<link rel=icon sizes=16x16 href=/16.png><link rel=icon sizes=\"32x32 96x96\" href=/96.png>"
       "<link rel=icon sizes=48x48 href=/48.png>", "/96.png"},
      {"<link rel=icon href=/plain.png><link rel=icon sizes=32x32 href=/32.png>", "/32.png"},
      {"<link rel=icon sizes=512x512 href=/512.png><link rel=icon sizes=any type=image/svg+xml href=/i.svg>", "/i.svg"},
      {"<link rel=icon sizes=64x32 href=/wide.png><link rel=icon href=/next.png>", "/wide.png"},
      // Other rels that merely hold the word are no icon links.
      {"<link rel=mask-icon href=/mask.svg><link rel=apple-touch-icon href=/t.png>", nullptr},
      {"<link rel=icon href=\"\">", nullptr},
  };
  for (const Case& c : cases) {
    const PageHints hints = scan_page(c.head);
    if (!c.icon) {
      EXPECT_FALSE(hints.icon) << c.head;
    } else {
      EXPECT_EQ(hints.icon.value_or("-"), c.icon) << c.head;
    }
  }
}

// Little-endian, as ICO and bitmap fields are stored: 40 becomes the bytes 28 00 in hex.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
// The low half comes first, so 22 becomes 16 00 00 00 in hex.
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A bitmap entry's data: its header (the height counts the mask's rows)
// and as many pixel bytes as the image needs, each `fill`.
std::string bitmap(int width, int height, unsigned depth, char fill) {
  // The fields add up to the 40 bytes that the first one states: three of four bytes, two of two
  // and 24 zeros. A negative height, which marks rows stored top-down, wraps in the cast to its
  // two's complement form, as the format expects.
  std::string header = le32(40) + le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(height * 2)) +
                       le16(1) + le16(depth) + std::string(24, '\0');
  // The absolute values let a top-down image such as 40 x -40 get its proper number of bytes. The
  // rows of the mask are counted in the header's height but add no bytes here.
  const auto pixels = static_cast<std::size_t>(std::abs(width)) * static_cast<std::size_t>(std::abs(height));
  return header + std::string(pixels * depth / 8, fill);
}

std::string png_header(uint32_t width, uint32_t height) {
  // The length is given because the literal holds zero bytes, at which the string would otherwise
  // end. It covers the 8 bytes of signature, the 4 of the chunk's length and the 4 of its type.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height}) {
    // PNG stores numbers with the high byte first, unlike the ICO fields above.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  }
  // Five more bytes complete the 13 of the IHDR chunk. What follows is plain text, so these images
  // serve only code that stops at the header.
  return out + std::string("\x08\x06\0\0\0", 5) + "rest of the PNG";
}

// One image and what the directory says about it. Setting offset or length makes the directory
// disagree with the data.
struct Entry {
  std::string data;
  unsigned side = 16;  // what the directory says; the image's own header rules
  int64_t offset = -1;  // -1: where the data is put
  // -1: the real size of the data.
  int64_t length = -1;
};

std::string ico(const std::vector<Entry>& entries) {
  std::string directory = std::string("\0\0\1\0", 4) + le16(static_cast<unsigned>(entries.size()));
  std::string body;
  // The data starts after the 6 bytes of header and 16 for each entry. With two entries that is
  // 38, so a first image of 1064 bytes puts the second at 1102.
  const std::size_t start = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    directory += std::string(1, static_cast<char>(e.side & 0xff)) + std::string(1, static_cast<char>(e.side & 0xff)) +
                 std::string("\0\0", 2) + le16(1) + le16(32) +
                 le32(static_cast<uint32_t>(e.length >= 0 ? e.length : static_cast<int64_t>(e.data.size()))) +
                 le32(static_cast<uint32_t>(e.offset >= 0 ? e.offset : static_cast<int64_t>(start + body.size())));
    // Added after the entry is written, so that the body's size before this line is the offset of
    // this image.
    body += e.data;
  }
  return directory + body;
}

TEST(PackIco, TheLargestImageComesOutOnItsOwn) {
  // The fill letters differ, so a comparison of bytes shows which image came out.
  const std::string small = bitmap(16, 16, 32, 'a'), large = bitmap(48, 48, 32, 'b'), middle = bitmap(32, 32, 32, 'c');
  const std::string png256 = png_header(256, 256), png64 = png_header(64, 64);
  struct Case {
    const char* what;
    std::string file;
    std::string image;  // the bitmap's data (wrapped) or the whole PNG; empty: refused
    const char* error = "";
  } cases[] = {
      {"bitmaps in any order", ico({{small, 16}, {large, 48}, {middle, 32}}), large},
      {"a PNG entry after a smaller bitmap", ico({{small, 16}, {png256, 0}}), png256},
      {"a PNG entry before a larger bitmap", ico({{png64, 64}, {bitmap(128, 128, 32, 'd'), 128}}),
       bitmap(128, 128, 32, 'd')},
      {"the image's own header, not the directory, gives its size", ico({{large, 255}, {png64, 1}}), png64},
      {"equal sizes: the deeper one", ico({{bitmap(32, 32, 8, 'e'), 32}, {middle, 32}}), middle},
      {"a bitmap stored top-down", ico({{bitmap(40, -40, 32, 'f'), 40}, {small, 16}}), bitmap(40, -40, 32, 'f')},
      {"an entry pointing past the file is passed over",
       ico({{large, 48, 1 << 20}, {small, 16}}), small},
      {"an entry longer than the file is passed over", ico({{small, 16}, {large, 48, -1, 1 << 20}}), small},
      {"an entry pointing into the directory is passed over", ico({{small, 16}, {large, 48, 6}}), small},
      {"a bitmap with fewer bytes than its rows is passed over",
       ico({{bitmap(256, 256, 32, 'h').substr(0, 4096), 0}, {small, 16}}), small},
      {"an oversized PNG is passed over", ico({{png_header(30000, 30000), 0}, {small, 16}}), small},
      {"only an oversized PNG", ico({{png_header(30000, 30000), 0}}), "",
       "the image is 30000x30000 pixels; an icon may have at most 4096 a side"},
      {"only an oversized bitmap header", ico({{bitmap(5000, 1, 1, 'g'), 0}}), "", "the image is 5000x1 pixels"},
      {"entries that are neither", ico({{"GIF89a and more bytes than a bitmap header has, surely", 16}}), "",
       "the ICO file holds no image that can be read"},
      {"no entries", std::string("\0\0\1\0\0\0", 6), "", "the ICO file holds no image"},
      {"a directory cut short", std::string("\0\0\1\0\5\0", 6) + std::string(20, '\0'), "", "cut short"},
      {"not an ICO", png256, "", "not an ICO file"},
  };
  for (const Case& c : cases) {
    // The second argument is the largest side allowed. An unusable entry is passed over as long as
    // another can be read; the oversized image is named in the error when nothing else is left.
    auto image = largest_ico_image(c.file, 4096);
    if (c.image.empty()) {
      ASSERT_FALSE(image) << c.what;
      EXPECT_NE(image.error().find(c.error), std::string::npos) << c.what << ": " << image.error();
      continue;
    }
    ASSERT_TRUE(image) << c.what << ": " << image.error();
    // A PNG is a complete file and comes out unchanged, so it is compared whole.
    if (c.image.starts_with("\x89PNG")) {
      EXPECT_EQ(*image, c.image) << c.what;
      continue;
    }
    // A bitmap comes as an ICO of that one entry, its data right after
    // the 22 bytes of header and directory.
    ASSERT_TRUE(ico_file(*image)) << c.what;
    // Bytes 4 and 5 of the header hold the number of images.
    EXPECT_EQ(image->substr(4, 2), le16(1)) << c.what;
    // The entry begins at byte 6, and its length and offset fields begin 8 bytes into it. The
    // offset has to be rewritten to 22, since the image usually lay elsewhere in the original
    // file.
    EXPECT_EQ(image->substr(6 + 8, 8), le32(static_cast<uint32_t>(c.image.size())) + le32(22)) << c.what;
    EXPECT_EQ(image->substr(22), c.image) << c.what;
  }
  // The check needs just the six bytes of the header; it does not look for the entry that the
  // header announces.
  EXPECT_TRUE(ico_file(std::string("\0\0\1\0\1\0", 6)));
  for (std::string text : {std::string("\0\0\2\0\1\0", 6), std::string("\0\0\1\0", 4), std::string("BM")}) {
    EXPECT_FALSE(ico_file(text));
  }
}

TEST(PackMonogram, TheLetterReadsOnAnyBackground) {
  // Black on white and a colour on itself are the two ends of the scale.
  EXPECT_NEAR(contrast_ratio(0xffffff, 0x000000), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(0x777777, 0x777777), 1.0, 1e-9);
  // The background that hid the white letter (1.10:1) and theme colours of both kinds.
  EXPECT_NEAR(contrast_ratio(0xffffff, 0xf4f4f4), 1.10, 0.01);
  struct Case {
    uint32_t background, ink;
  } cases[] = {
      {0xf4f4f4, 0x000000}, {0xffffff, 0x000000}, {0xffeb3b, 0x000000}, {0x8ab4f8, 0x000000},
      {0x123456, 0xffffff}, {0x000000, 0xffffff}, {0x202124, 0xffffff}, {0xd32f2f, 0xffffff},
  };
  // The ink is either black or white, whichever stands out from the background.
  for (const Case& c : cases) EXPECT_EQ(monogram_ink(c.background), c.ink) << std::hex << c.background;
  // Every colour of a grid through the cube, mid greys among them, and the
  // hashed colours: the letter reaches 4.5:1.
  for (uint32_t r = 0; r < 256; r += 17) {
    for (uint32_t g = 0; g < 256; g += 17) {
      for (uint32_t b = 0; b < 256; b += 17) {
        const uint32_t rgb = r << 16 | g << 8 | b;
        // The bound can hold for any colour: its ratios to white and to black multiply to 21, so
        // the better one is at least the square root of 21, about 4.58. Always using one ink would
        // break it.
        EXPECT_GE(contrast_ratio(monogram_ink(rgb), rgb), 4.5) << std::hex << rgb;
      }
    }
  }
  for (const char* host : {"example.org", "mail.example.org", "site.test", "127.0.0.1"}) {
    const uint32_t background = monogram_colour(host);
    EXPECT_GE(contrast_ratio(monogram_ink(background), background), 4.5) << host;
  }
}

TEST(PackDesktop, EntryEscapesNamesAndQuotesExec) {
  // The path holds a space, so Exec needs quotes, and the name holds one backslash, which the
  // entry has to double.
  const std::string entry = desktop_file({"Mail \\ Chat", "https://mail.example.org/",
                                          "/home/a b/.local/bin/mail", "org.example.mail.app", "org.example.mail.app"});
  EXPECT_NE(entry.find("Name=Mail \\\\ Chat\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/home/a b/.local/bin/mail\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("StartupWMClass=org.example.mail.app\n"), std::string::npos);
  EXPECT_NE(entry.find("Terminal=false\n"), std::string::npos);
  // The dollar sign gets two backslashes here: quoting the argument adds one, and escaping the
  // value for the entry doubles it. The direct calls below show the first stage alone.
  EXPECT_NE(desktop_file({"x", "", "/opt/a$b", "x", "x"}).find("Exec=\"/opt/a\\\\$b\"\n"), std::string::npos);
  EXPECT_EQ(desktop_exec_argument("/usr/bin/x"), "/usr/bin/x");
  // A single percent sign would start a field code in Exec, so it is doubled; that alone needs no
  // quotes.
  EXPECT_EQ(desktop_exec_argument("/a/100%"), "/a/100%%");
  EXPECT_EQ(desktop_exec_argument("/a/$HOME`x`"), "\"/a/\\$HOME\\`x\\`\"");
}

TEST(PackDeb, PackageNamesAndVersionsDebianAccepts) {
  // Capitals are lowered and the underscore becomes a hyphen, as package names allow neither.
  EXPECT_EQ(debian_package_name("Kivo_Test"), "kivo-test");
  // Debian wants at least two characters, so a name of one letter gets a prefix. In the next
  // check, leading punctuation is dropped instead.
  EXPECT_EQ(debian_package_name("x"), "kivo-app-x");
  EXPECT_EQ(debian_package_name("-.ab"), "ab");
  EXPECT_EQ(debian_version("1.0.0"), "1.0.0");
  // An upstream version should start with a digit, hence the "0~" in front; the space is left out.
  EXPECT_EQ(debian_version("v2 beta"), "0~v2beta");
  // The hyphen becomes a dot because in a Debian version it would set off the revision.
  EXPECT_EQ(debian_version("1.0-rc_1"), "1.0.rc.1");
  const std::string control = deb_control({"mail", "1.0.0", "amd64", "libc6 (>= 2.34)", "Mail", "https://x/"});
  EXPECT_NE(control.find("Package: mail\nVersion: 1.0.0\nArchitecture: amd64\n"), std::string::npos);
  // The runtime's sandbox follows the libraries' packages.
  EXPECT_NE(control.find("Depends: libc6 (>= 2.34), bubblewrap, xdg-dbus-proxy\n"), std::string::npos);
  // Without library packages the list has to start with bubblewrap and not with a stray comma.
  EXPECT_NE(deb_control({"mail", "1.0.0", "amd64", "", "Mail", ""}).find("Depends: bubblewrap, xdg-dbus-proxy\n"),
            std::string::npos);
}

TEST(PackRecord, RoundTripAndRefusalOfPathsThatAreNotRecorded) {
  Record record{{"/home/a/.local/bin/x", "/home/a/.local/share/applications/x.desktop"}, {"/home/a/.local/bin"}};
  // Writing and reading have to match, because removal depends on getting back the same files and
  // folders.
  auto parsed = parse_record(format_record(record));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->files, record.files);
  EXPECT_EQ(parsed->folders, record.folders);
  // A line is a letter, a space and an absolute path, with "f" for a file and "d" for a folder.
  // Refused here are a relative path, an unknown letter, "." and ".." as path parts, and a line
  // with no path.
  for (const char* text : {"f relative/path\n", "x /abs\n", "f /home/../etc/passwd\n", "f /a/./b\n", "d /a/..\n",
                           "f\n"}) {
    EXPECT_FALSE(parse_record(text)) << text;
  }
}

TEST(PackRecord, RemovalStaysInsideTheInstallFolders) {
  const std::vector<std::string> roots = {"/home/a/.local/share", "/home/a/.local/bin"};
  EXPECT_TRUE(recorded_path_allowed("/home/a/.local/bin/app", roots));
  EXPECT_TRUE(recorded_path_allowed("/home/a/.local/share/icons/hicolor/16x16/apps/x.png", roots));
  // A path has to lie below a root, with a name of its own: the root itself is refused, as is a
  // path that ends in a slash. "/home/a/.local/shared/x" begins with the text of a root but not
  // with its folder, so the comparison has to respect the slash.
  for (const char* path : {"/home/a/.bashrc", "/home/a/.local/share", "/home/a/.local/shared/x", "/etc/passwd",
                           "/home/a/.local/bin/"}) {
    EXPECT_FALSE(recorded_path_allowed(path, roots)) << path;
  }
  // An empty root must match nothing, since as a plain prefix it would allow any absolute path.
  EXPECT_FALSE(recorded_path_allowed("/x/y", {""}));
}

// Other apps have entries in these caches too, so they must not be removed along with one app.
TEST(PackRecord, SharedCachesAreNeverTheInstallsOwn) {
  for (const char* path : {"/home/a/.local/share/applications/mimeinfo.cache",
                           "/home/a/.local/share/icons/hicolor/icon-theme.cache"}) {
    EXPECT_TRUE(shared_cache(path)) << path;
  }
  // The last path merely begins with a cache's file name; the whole name has to match.
  for (const char* path : {"/home/a/.local/share/applications/org.example.app.desktop",
                           "/home/a/.local/share/icons/hicolor/16x16/apps/org.example.app.png",
                           "/home/a/.local/bin/icon-theme.cache.app"}) {
    EXPECT_FALSE(shared_cache(path)) << path;
  }
}

}  // namespace
}  // namespace kivo::pack
