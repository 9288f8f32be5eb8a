/*
 * Fixes the exact results of the download rules: file names from suggested names, free paths, the
 * target folder, message language and texts, and the referrer, cookie and same-site decisions for
 * requests. Most tests walk a table whose rows pair an input with its expected result, and the
 * loop prints the input so that a failing row can be found. Tests that touch the disk do so inside
 * a TempDir. The user's folders and the environment come in as functions (Folders,
 * EnvironmentLookup), so neither the account nor the locale of the machine decides a result.
 */
#include "core/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place with a unique ending, so it needs a writable string
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "kivo-download-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner rights are added back first, because a folder without write or search permission
    // cannot be emptied. Both calls take an error code, so a failed cleanup leaves files behind
    // instead of throwing from the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Gives a string, the form in which the tests hand over settings and candidates. An absolute
  // name would replace the folder, as it does with the operator/ of fs::path.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The stream is a temporary: the file is written and closed when the statement ends, before the
// next call looks at the folder.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(SanitizeFileName, Table) {
  // Both slashes separate, and the last part that is not blank counts: "a/ /\t" gives "a". A last
  // part of dots does not fall back to the one before it, so "x/.." gives "download" and not "x".
  // A colon spoils only the part it stands in: "a:b.txt" is refused, while the "C:" in front of
  // "file.txt" is dropped with its folder.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c.txt", "c.txt"},
      {"dir/", "dir"},
      {"a/ /\t", "a"},
      {"  x.txt \t", "x.txt"},
      {"\u3000\u540d\u524d.pdf\u00a0", "\u540d\u524d.pdf"},
      {"", "download"},
      {"/ \\ /", "download"},
      {"..", "download"},
      {".", "download"},
      {"x/..", "download"},
      {"../etc/passwd", "passwd"},
      {"a:b.txt", "download"},
      {"C:\\Users\\me\\file.txt", "file.txt"},
      {"what?*.txt", "what?*.txt"},
      {"\xff\xfe.bin", "\xff\xfe.bin"},  // not UTF-8: nothing is trimmed away
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(sanitize_file_name(suggested), expected) << suggested;
  }
}

// Names that would land as hidden files (with the download directory "~": a
// shell's start-up scripts) lose their leading dots.
TEST(SanitizeFileName, NeverHidden) {
  // Dots and blanks are stripped from the front in any mixture, as in ". . .hidden". The part is
  // chosen before its dots go: "a/..." ends as "download", not as "a".
  const std::pair<std::string, std::string> cases[] = {
      {".bash_profile", "bash_profile"},
      {".profile", "profile"},
      {"x/.xsessionrc", "xsessionrc"},
      {".env", "env"},
      {"..config", "config"},
      {". . .hidden", "hidden"},
      {" .\u3000.tar.gz", "tar.gz"},
      {"...", "download"},
      {". .", "download"},
      {"a/...", "download"},
      {"archive.tar.gz", "archive.tar.gz"},  // inner and trailing dots stay
      {"name.", "name."},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(sanitize_file_name(suggested), expected) << suggested;
  }
}

// Control and format characters hide or disguise a name ("inv\u202etxt.exe"
// shows as "invexe.txt"); they are removed before the rest of the rule looks
// at the name.
TEST(SanitizeFileName, NoControlOrFormatCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"inv\u202etxt.exe", "invtxt.exe"},                      // right-to-left override
      {"\u202aa\u202bb\u202cc\u202dd.txt", "abcd.txt"},        // embeddings and pops
      {"\u2066x\u2067y\u2068z\u2069.txt", "xyz.txt"},          // isolates
      {"\u200b\u200c\u200d\u200e\u200fz.txt", "z.txt"},        // zero-width, marks
      {"w\u2060\u2061\u2062\u2063\u2064.txt", "w.txt"},         // joiner, invisible operators
      {"\u206a\u206fi.txt", "i.txt"},                          // deprecated format controls
      {"\ufeffbom.txt", "bom.txt"},
      {"in\u00advoice.pdf", "invoice.pdf"},                    // soft hyphen
      {"a\u061cb\u180ec.txt", "abc.txt"},                      // Arabic letter mark, Mongolian VS
      {"\u0600\u0605\u06dd\u070f\u0890\u0891\u08e2n.txt", "n.txt"},
      {"\ufff9\ufffbann.txt", "ann.txt"},                      // interlinear annotation
      {"e\U000110bd\U000110cd\U00013430\U0001343f.txt", "e.txt"},
      {"s\U0001bca0\U0001bca3\U0001d173\U0001d17a.txt", "s.txt"},
      {"t\U000e0001\U000e0020\U000e0041\U000e007f.txt", "t.txt"},  // tags
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"tab\tline\nfeed\rbell\a.txt", "tablinefeedbell.txt"},
      {"del\x7f.txt", "del.txt"},
      {"c1\u0080\u0085\u009b\u009f.txt", "c1.txt"},
      // Neighbours that are no format characters stay.
      {"\u2010\u00ac\ufffc\u2070\U00013440.txt", "\u2010\u00ac\ufffc\u2070\U00013440.txt"},
      {"a\u200ab.txt", "a\u200ab.txt"},  // a hair space inside the name
      // The rest of the rule sees the name without them.
      {"\u202e", "download"},
      {"x/\u200b\u2060", "x"},
      {"\u200b..\u200b", "download"},
      {".\u200d.", "download"},
      {"\u200b.bashrc", "bashrc"},
      {".\u202e.profile", "profile"},
      {"a\u200b:b", "download"},
      {"\t report.pdf \n", "report.pdf"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(sanitize_file_name(suggested), expected) << suggested;
  }
}

// Malformed UTF-8 never stops the rule and is never decoded into something
// else: its bytes stay for the caller, which refuses a path that is not
// UTF-8. What is well-formed around them is still cleaned.
TEST(SanitizeFileName, MalformedUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xe2\x80", "\xe2\x80"},                    // a right-to-left override cut short
      {"a\xe2\x80\xae" "b\xff", "ab\xff"},           // a whole one beside a stray byte
      {"\xc0\xae\xc0\xae", "\xc0\xae\xc0\xae"},      // overlong dots are no dots
      {".\xff", "\xff"},
      {"\xed\xa0\x80.txt", "\xed\xa0\x80.txt"},      // a surrogate
      {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},      // beyond U+10FFFF
      {"\xc2\x85x", "x"},                        // NEL, well-formed: a C1 control
      {"\x85x", "\x85x"},                        // the same byte alone is malformed
      {"\xf3\xa0\x80", "\xf3\xa0\x80"},            // a tag cut short
  };
  for (const auto& [suggested, expected] : cases) {
    // PrintToString escapes the raw bytes, which would be unreadable in the failure text.
    EXPECT_EQ(sanitize_file_name(suggested), expected) << testing::PrintToString(suggested);
  }
}

// One folder state and one question: the names in `existing` are created first, then `candidate`
// is asked for. All names are relative to the folder of the row.
struct UniqueCase {
  std::vector<std::string> existing;
  std::string candidate;
  std::string expected;
};

TEST(UniquePath, Table) {
  // A number after the last "-" of the stem is counted up, otherwise "-1" is added before the
  // extension. It is read as a number, so "n-007" becomes "n-8" and "x-+7" becomes "x-8". In
  // "a-b.c-9" the 9 belongs to the extension and does not count. The limit is 4294967295, the
  // largest unsigned 32-bit value: at it the path comes back unchanged, and 4294967296 is no
  // counter any more, so it gets "-1" like plain text.
  const UniqueCase cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report-1.pdf"},
      {{"report.pdf", "report-1.pdf"}, "report.pdf", "report-2.pdf"},
      {{"invoice-2023.pdf"}, "invoice-2023.pdf", "invoice-2024.pdf"},
      {{"my-file.txt"}, "my-file.txt", "my-file-1.txt"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
      {{"README"}, "README", "README-1"},
      {{".env"}, ".env", ".env-1"},
      {{"x-+7.txt"}, "x-+7.txt", "x-8.txt"},
      {{"v-.txt"}, "v-.txt", "v--1.txt"},
      {{"n-007.txt"}, "n-007.txt", "n-8.txt"},
      {{"big-4294967294.bin"}, "big-4294967294.bin", "big-4294967295.bin"},
      {{"big-4294967295.bin"}, "big-4294967295.bin", "big-4294967295.bin"},
      {{"huge-4294967296.bin"}, "huge-4294967296.bin", "huge-4294967296-1.bin"},
      {{"a-b.c-9"}, "a-b.c-9", "a-b-1.c-9"},
      {{"dot."}, "dot.", "dot-1."},
  };
  for (const UniqueCase& c : cases) {
    // A new folder for each row, so that files of earlier rows do not count as taken.
    TempDir dir;
    for (const std::string& name : c.existing) touch(dir.path() / name);
    EXPECT_EQ(unique_path(dir / c.candidate), dir / c.expected) << c.candidate;
  }
}

TEST(UniquePath, AnyEntryCountsAsTaken) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder.d");
  // The target is never created. A check that follows links, such as fs::exists, would call this
  // name free, and a later write would go through the link.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.txt");
  EXPECT_EQ(unique_path(dir / "folder.d"), dir / "folder-1.d");
  EXPECT_EQ(unique_path(dir / "dangling.txt"), dir / "dangling-1.txt");
}

TEST(UniquePath, WithoutParentFolder) {
  TempDir dir;
  // The current folder belongs to the whole process. It is put back at the end, before `dir` is
  // removed and before other tests use relative paths.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  touch("plain.txt");
  // The result stays relative, with no "./" or folder put in front. EXPECT rather than ASSERT lets
  // a failure still reach the line that restores the folder.
  EXPECT_EQ(unique_path("plain.txt"), "plain-1.txt");
  fs::current_path(previous);
}

// The home and downloads folders that the resolver asks for, with a record
// of which lookups ran.
struct Folders {
  // `home` and `downloads` are only names of folders here; nothing creates them before the
  // resolver runs.
  fs::path home;
  fs::path downloads;
  std::vector<std::string> asked;
  // When set, the home lookup fails with this text; the downloads lookup has no such switch.
  std::optional<std::string> home_error;

  // The lookups capture `this`, so the Folders object has to outlive the result and stay where it
  // is. They read the fields when called, not when made.
  UserDirectories directories() {
    return UserDirectories{
        [this]() -> Result<std::string> {
          // Noted before the answer is given, so a lookup that fails is recorded too.
          asked.push_back("downloads");
          return downloads.string();
        },
        [this]() -> Result<std::string> {
          asked.push_back("home");
          if (home_error) return fail(*home_error);
          return home.string();
        },
    };
  }
};

struct DirCase {
  // A leading "@ABS@" stands for the temp folder, whose path is known only at run time.
  std::string setting;
  std::string expected;  // path relative to the temp folder, or "error: <text>"
};

TEST(ResolveDownloadDir, Table) {
  // After "~/" the rest has to be relative: in "~//etc" it is "/etc", and joining an absolute path
  // would drop the home folder. "~user" is not expanded. The last two rows give their lengths (14
  // and 10) so that the text after the NUL is part of the setting.
  const DirCase cases[] = {
      {"", "xdg/Downloads"},
      {"~", "home"},
      {"~/", "home"},
      {"~/Downloads/kivo", "home/Downloads/kivo"},
      {"~/a/../b", "home/a/../b"},
      // Drive prefixes have no meaning on Linux: "C:" is a folder name.
      {"~/C:/files", "home/C:/files"},
      {"@ABS@/fixed/place", "fixed/place"},
      {"~\\Downloads", "error: Download directory must be an absolute path or ~/path"},
      {"~//etc", "error: Download directory after ~/ must be relative to the home directory"},
      {"~///", "error: Download directory after ~/ must be relative to the home directory"},
      {"Downloads", "error: Download directory must be an absolute path or ~/path"},
      {"./Downloads", "error: Download directory must be an absolute path or ~/path"},
      {"C:\\Downloads", "error: Download directory must be an absolute path or ~/path"},
      {"\\\\server\\share", "error: Download directory must be an absolute path or ~/path"},
      {"~user/x", "error: Download directory must be an absolute path or ~/path"},
      {std::string("@ABS@/nul\0here", 14),
       "error: Download directory must be an absolute path or ~/path"},
      {std::string("~/nul\0here", 10),
       "error: Download directory must be an absolute path or ~/path"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir temp;
    // Neither folder exists yet, so the is_directory check below shows that the resolver creates
    // what it returns, parents included.
    Folders folders{temp.path() / "home", temp.path() / "xdg" / "Downloads", {}, std::nullopt};
    std::string setting = c.setting;
    // 5 is the length of "@ABS@". The row is const, so the replacement is made in a copy, and
    // c.setting keeps the marker for the checks below.
    if (setting.starts_with("@ABS@")) setting.replace(0, 5, temp.path().string());
    Result<fs::path> dir = resolve_download_dir(&setting, folders.directories());
    if (c.expected.starts_with("error: ")) {
      // The streamed part is evaluated only when the assertion fails, which is when there is a
      // value to print. The check for success below prints the error in the same way.
      ASSERT_FALSE(dir.ok()) << dir.value();
      // 7 is the length of "error: ".
      EXPECT_EQ(dir.error(), c.expected.substr(7));
      continue;
    }
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, temp.path() / c.expected);
    EXPECT_TRUE(fs::is_directory(*dir));
    // Only the folder that the setting names is asked for.
    std::vector<std::string> asked;
    // For absolute paths `asked` stays empty: no lookup may run at all.
    if (c.setting.empty()) asked = {"downloads"};
    if (c.setting == "~" || c.setting.starts_with("~/")) asked = {"home"};
    EXPECT_EQ(folders.asked, asked);
  }
}

TEST(ResolveDownloadDir, Failures) {
  TempDir temp;
  // An ordinary file standing where a folder is wanted makes creation fail for any user, root
  // included, which taking permissions away would not.
  touch(temp.path() / "a-file");
  Folders folders{temp.path(), temp.path(), {}, std::nullopt};

  std::string names_a_file = temp / "a-file";
  Result<fs::path> dir = resolve_download_dir(&names_a_file, folders.directories());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Cannot create download directory " + names_a_file + ": File exists");

  // Here the file is in the way as a parent. The message still names the whole requested path, not
  // the parent.
  std::string below_a_file = temp / "a-file/sub";
  dir = resolve_download_dir(&below_a_file, folders.directories());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Cannot create download directory " + below_a_file + ": File exists");

  // A null setting means that the configuration is missing and is an error, whereas an empty one
  // chooses the downloads folder.
  dir = resolve_download_dir(nullptr, folders.directories());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Missing app download configuration");

  // Errors of the lookups are passed on as they are, without the "Cannot create download
  // directory" prefix.
  folders.home_error = "no home folder";
  std::string tilde = "~/x";
  dir = resolve_download_dir(&tilde, folders.directories());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "no home folder");

  // The home lookup is null, because an empty setting is to ask for the downloads folder alone.
  UserDirectories failing{[]() -> Result<std::string> { return fail("no downloads folder"); },
                          nullptr};
  std::string empty;
  dir = resolve_download_dir(&empty, failing);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "no downloads folder");
}

TEST(CanonicalFile, ResolvesLinksAndReportsMissingFiles) {
  TempDir temp;
  touch(temp.path() / "real.txt");
  fs::create_symlink(temp.path() / "real.txt", temp.path() / "link.txt");
  // Shortening "sub/.." as text would lead to the existing link. The file system looks "sub" up
  // first and fails, and the bare system message is what the caller gets.
  Result<fs::path> file = canonical_file(temp.path() / "sub/../link.txt");
  ASSERT_FALSE(file.ok());  // "sub" does not exist
  EXPECT_EQ(file.error(), "No such file or directory");
  file = canonical_file(temp.path() / "link.txt");
  ASSERT_TRUE(file.ok()) << file.error();
  // The expected path goes through fs::canonical as well, since the temp folder itself may be
  // reached through a link.
  EXPECT_EQ(*file, fs::canonical(temp.path() / "real.txt"));
}

TEST(MessageLanguage, FromTheTag) {
  // Either the language or the region is enough: "en-HK" is Chinese by its region. Letter case
  // counts, so "ZH-CN" passes by "CN" while "ZH-cn" matches neither way. An empty tag is still a
  // tag and means English.
  const std::pair<const char*, Language> cases[] = {
      {"zh-TW", Language::Chinese}, {"en-HK", Language::Chinese}, {"zh", Language::Chinese},
      {"ZH-CN", Language::Chinese}, {"zh-Hans", Language::Chinese}, {"en-US", Language::English},
      {"de", Language::English},    {"ZH-cn", Language::English},   {"", Language::English},
  };
  // A tag decides alone; the environment is never read.
  const EnvironmentLookup chinese_environment = [](const char*) { return "zh_CN.UTF-8"; };
  for (auto [tag, language] : cases) {
    EXPECT_EQ(message_language(std::string(tag), chinese_environment), language) << tag;
  }
}

TEST(MessageLanguage, FromTheEnvironment) {
  using Environment = std::map<std::string, std::string>;
  // LANG is asked before LC_ALL, the reverse of the order in the C library, so a Chinese LANG wins
  // over LC_ALL=C. A variable that is set but empty also decides: LANG="" gives English although
  // LC_ALL is Chinese. Only an unset variable or one that is not UTF-8 passes the decision on.
  const std::pair<Environment, Language> cases[] = {
      {{}, Language::English},
      {{{"LC_ALL", "zh_CN.UTF-8"}}, Language::Chinese},
      {{{"LANG", ""}, {"LC_ALL", "zh_CN.UTF-8"}}, Language::English},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN"}}, Language::English},
      {{{"LANG", "zh_TW.UTF-8"}, {"LC_ALL", "C"}}, Language::Chinese},
      {{{"LC_MESSAGES", "en_HK.UTF-8"}}, Language::Chinese},
      {{{"LANGUAGE", "zh"}}, Language::Chinese},
      // A value that is not UTF-8 is skipped; the next variable decides.
      {{{"LANG", "\xff"}, {"LC_ALL", "zh_CN.UTF-8"}}, Language::Chinese},
  };
  for (const auto& [environment, language] : cases) {
    std::vector<std::string> read;
    // Returns null for an unset variable, like getenv. The pointer belongs to the map of the row
    // and is valid as long as the row is.
    const EnvironmentLookup lookup = [&](const char* name) -> const char* {
      read.push_back(name);
      auto it = environment.find(name);
      return it == environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(message_language(std::nullopt, lookup), language);
    // Read in this order, and no further than the deciding variable.
    const std::vector<std::string> order = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    // Compares with the beginning of the order, as long as the list of reads. If only LC_MESSAGES
    // is set, LANG and LC_ALL must come before it in the list.
    EXPECT_EQ(read, std::vector<std::string>(order.begin(), order.begin() + read.size()));
  }
}

TEST(DownloadMessages, Table) {
  // Each row holds both languages. SavedReveal invites a click, so it belongs with the reveal
  // action of the toast; Saved is the text without one.
  const std::tuple<DownloadMessage, const char*, const char*> cases[] = {
      {DownloadMessage::Start, "Start downloading~", "开始下载中~"},
      {DownloadMessage::Saved, "Download successful, saved to download directory~",
       "下载成功，已保存到下载目录~"},
      {DownloadMessage::SavedReveal, "Download successful, click to show in folder~",
       "下载成功，点击在文件夹中显示~"},
      {DownloadMessage::Failed, "Download failed~", "下载失败~"},
      {DownloadMessage::CannotSave, "Cannot save to the download directory~",
       "无法保存到下载目录~"},
  };
  for (const auto& [message, english, chinese] : cases) {
    EXPECT_EQ(download_message(message, Language::English), english);
    EXPECT_EQ(download_message(message, Language::Chinese), chinese);
  }
}

TEST(ToastScript, ArgumentsAreStringLiterals) {
  // The "window.kivoToast &&" guard makes the script do nothing on a page that does not define the
  // function. Without an action the second argument is left out, not passed as null.
  EXPECT_EQ(toast_script("Download failed~", std::nullopt),
            R"(window.kivoToast && kivoToast("Download failed~");)");
  // Text outside ASCII stays as it is, and the action follows as a second string literal.
  EXPECT_EQ(toast_script("下载成功，点击在文件夹中显示~", kRevealAction),
            R"(window.kivoToast && kivoToast("下载成功，点击在文件夹中显示~", "reveal_download");)");
  // Quotes, backslashes and line breaks must be escaped. A bare quote would end the literal and
  // let the rest of the text run as script, and a bare line break would be a syntax error.
  EXPECT_EQ(toast_script("a\"); alert(1); (\"\\\n", std::nullopt),
            R"(window.kivoToast && kivoToast("a\"); alert(1); (\"\\\n");)");
}

TEST(Referrer, FirstRequest) {
  using Text = std::optional<std::string>;
  // The page's own statement of its URL counts only if it has the origin of the URL that the web
  // view reports; paths may differ. Equal URLs are not enough: the kivo: and about: rows match and
  // still give none. The fragment is kept here and removed when the header is made for each
  // request.
  const std::tuple<Text, Text, Text> cases[] = {
      // page_url, web view URL, referrer
      {"https://a.test/p?q#f", "https://a.test/other", "https://a.test/p?q#f"},
      {"http://a.test:8080/p", "http://a.test:8080/", "http://a.test:8080/p"},
      {"https://a.test/p", "https://b.test/p", std::nullopt},
      {"https://a.test/p", "http://a.test/p", std::nullopt},
      {"https://a.test/p", std::nullopt, std::nullopt},
      {std::nullopt, "https://a.test/p", std::nullopt},
      {"not a url", "https://a.test/p", std::nullopt},
      {"kivo://localhost/index.html", "kivo://localhost/index.html", std::nullopt},
      {"about:blank", "about:blank", std::nullopt},
  };
  for (const auto& [page, view, expected] : cases) {
    EXPECT_EQ(first_referrer(page, view), expected) << page.value_or("-") << " " << view.value_or("-");
  }
}

TEST(Referrer, EachHop) {
  using Text = std::optional<std::string>;
  const std::tuple<Text, std::string, Text> cases[] = {
      // referrer, request URL, Referer
      {"http://u:p@a.test/p?q=1#f", "http://a.test/file", "http://a.test/p?q=1"},
      {"https://a.test/p?", "https://a.test:443/file", "https://a.test/p?"},
      {"https://a.test/p", "https://b.test/file", "https://a.test/"},
      {"http://a.test:8080/p", "https://b.test/", "http://a.test:8080/"},
      {"https://a.test:443/p", "https://b.test/", "https://a.test/"},
      {"http://[::1]:81/p", "http://a.test/", "http://[::1]:81/"},
      {"https://a.test/p", "http://a.test/file", std::nullopt},
      {"https://a.test/p", "http://b.test/file", std::nullopt},
      {"http://a.test/p", "https://b.test/file", "http://a.test/"},
      {"http://a.test/p", "ftp://a.test/file", std::nullopt},
      {"ftp://a.test/p", "http://a.test/file", std::nullopt},
      {"not a url", "http://a.test/file", std::nullopt},
      {std::nullopt, "http://a.test/file", std::nullopt},
  };
  for (const auto& [referrer, target, expected] : cases) {
    Result<Url> url = Url::parse(target);
    // Has to stop the test, because the next line dereferences the result.
    ASSERT_TRUE(url.ok()) << target;
    EXPECT_EQ(referer_for(referrer, *url), expected) << referrer.value_or("-") << " -> " << target;
  }
}

// A download is a top-level GET started by the calling document; a
// request chain that has left the document's site stays cross-site.
TEST(SameSiteChain, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> document;
    std::vector<std::string> chain;
    std::vector<bool> same_site;  // per request
  };
  // A site is the scheme together with the registrable domain: files.kivo.test belongs to
  // kivo.test, but http and https are two sites. Without a document, or with one that has no site
  // of its own, no request is same-site.
  const Case cases[] = {
      {"same host", "http://kivo.test/page", {"http://kivo.test/f"}, {true}},
      {"subdomain", "http://kivo.test/page", {"http://files.kivo.test/f"}, {true}},
      {"other site", "http://kivo.test/page", {"http://other.test/f"}, {false}},
      {"other scheme", "https://kivo.test/page", {"http://kivo.test/f"}, {false}},
      {"within the site",
       "http://kivo.test/page",
       {"http://kivo.test/a", "http://sub.kivo.test/b", "http://kivo.test/c"},
       {true, true, true}},
      {"leaves and comes back",
       "http://kivo.test/page",
       {"http://kivo.test/a", "http://other.test/b", "http://kivo.test/c"},
       {true, false, false}},
      {"starts elsewhere, ends on the site",
       "http://kivo.test/page",
       {"http://other.test/a", "http://kivo.test/b"},
       {false, false}},
      {"no document", std::nullopt, {"http://kivo.test/f"}, {false}},
      {"opaque document", "about:blank", {"http://kivo.test/f"}, {false}},
      {"local page", "kivo://localhost/index.html", {"http://localhost/f"}, {false}},
  };
  for (const Case& c : cases) {
    std::optional<Url> document;
    // Parse results are dereferenced unchecked, so the URLs in the table have to be valid.
    if (c.document) document = *Url::parse(*c.document);
    // The chain keeps state between calls and therefore serves one row only. In "leaves and comes
    // back" the third request goes to the document's own host and is still false, because the
    // second one left it.
    SameSiteChain chain(document);
    std::vector<bool> found;
    for (const std::string& request : c.chain) found.push_back(chain.next(*Url::parse(request)));
    EXPECT_EQ(found, c.same_site) << c.name;
  }
}

TEST(CookieHeader, StrictCookiesOnlyForSameSiteRequests) {
  // One cookie of each kind, in the order in which the header has to list them.
  const std::vector<CookieRecord> all = {
      {"strict", "s", SameSite::Strict}, {"lax", "l", SameSite::Lax}, {"none", "n", SameSite::None}};
  const std::vector<CookieRecord> strict_only = {{"a", "1", SameSite::Strict},
                                                 {"b", "2", SameSite::Strict}};
  struct Case {
    // Points at the vectors declared around the struct, which live until the end of the test.
    const std::vector<CookieRecord>* cookies;
    bool same_site;
    std::optional<std::string> header;
  };
  const std::vector<CookieRecord> none;
  const std::vector<CookieRecord> empty_value = {{"flag", "", SameSite::Lax}};
  // With no cookie left to send there is no header at all, rather than an empty one. A cookie with
  // an empty value is still sent, as "flag=".
  const Case cases[] = {
      {&all, true, "strict=s; lax=l; none=n"},
      {&all, false, "lax=l; none=n"},
      {&strict_only, true, "a=1; b=2"},
      {&strict_only, false, std::nullopt},
      {&none, true, std::nullopt},
      {&empty_value, false, "flag="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cookie_header(*c.cookies, c.same_site), c.header)
        << c.cookies->size() << " cookies, same site " << c.same_site;
  }
}

TEST(HttpText, HeaderValuesAndReasonPhrases) {
  EXPECT_TRUE(is_header_value("a=1; b=2"));
  // Tab is the one control character in these rows that passes, and bytes above 0x7f are accepted
  // too.
  EXPECT_TRUE(is_header_value("tab\tand \xc3\xa9"));
  EXPECT_TRUE(is_header_value(""));
  // A line break would end the header and turn the rest into a header of its own.
  EXPECT_FALSE(is_header_value("split\r\nInjected: 1"));
  // The length of 4 includes the NUL; without it the string would be plain "nul".
  EXPECT_FALSE(is_header_value(std::string("nul\0", 4)));
  EXPECT_FALSE(is_header_value("del\x7f"));
  // A status without a known phrase gets a fixed text, so callers need not handle an empty one.
  const std::pair<long, const char*> phrases[] = {
      {404, "Not Found"}, {304, "Not Modified"}, {302, "Found"}, {500, "Internal Server Error"},
      {599, "Unknown Status"}};
  for (auto [status, phrase] : phrases) EXPECT_EQ(http_reason_phrase(status), phrase) << status;
}

TEST(LastDownloadSlot, KeepsTheNewestPath) {
  // An empty slot answers nullopt, and a second store replaces the first path instead of queueing
  // behind it.
  LastDownloadSlot slot;
  EXPECT_EQ(slot.load(), std::nullopt);
  slot.store("/a/first.pdf");
  slot.store("/a/second.pdf");
  EXPECT_EQ(slot.load(), fs::path("/a/second.pdf"));
}

}  // namespace
}  // namespace kivo
