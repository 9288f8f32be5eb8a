// The web view's own context menu: which stock entries stay, and the
// separators around what is left.
#include "core/context_menu.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo {
namespace {

using E = MenuEntry;

// The developer tools flag matters to the inspector entry alone: opening audio in a new window and
// the unknown entry are removed even with it on. Opening a link in place stays while its
// new-window counterpart goes.
TEST(ContextMenu, Decisions) {
  struct Case {
    MenuEntry entry;
    bool devtools_on;
    MenuDecision expected;
  };
  const Case cases[] = {
      // Ways out of the page that no click takes.
      {E::OpenLinkInNewWindow, false, MenuDecision::Remove},
      {E::OpenImageInNewWindow, false, MenuDecision::Remove},
      {E::OpenFrameInNewWindow, false, MenuDecision::Remove},
      {E::OpenVideoInNewWindow, false, MenuDecision::Remove},
      {E::OpenAudioInNewWindow, true, MenuDecision::Remove},
      // The inspector only while the developer tools are on.
      {E::InspectElement, false, MenuDecision::Remove},
      {E::InspectElement, true, MenuDecision::Keep},
      // Nobody has judged these.
      {E::Custom, false, MenuDecision::Remove},
      {E::Unknown, true, MenuDecision::Remove},
      // In place, the download handler, the clipboard, editing, media.
      {E::OpenLink, false, MenuDecision::Keep},
      {E::Reload, false, MenuDecision::Keep},
      {E::DownloadLinkedFile, false, MenuDecision::Keep},
      {E::DownloadImage, false, MenuDecision::Keep},
      {E::DownloadVideo, false, MenuDecision::Keep},
      {E::DownloadAudio, false, MenuDecision::Keep},
      {E::CopyLinkAddress, false, MenuDecision::Keep},
      {E::CopyImage, false, MenuDecision::Keep},
      {E::Paste, false, MenuDecision::Keep},
      {E::PasteAsPlainText, false, MenuDecision::Keep},
      {E::SpellingGuess, false, MenuDecision::Keep},
      {E::InputMethods, false, MenuDecision::Keep},
      {E::ToggleMediaControls, false, MenuDecision::Keep},
      {E::NoAction, false, MenuDecision::Keep},
  };
  for (const Case& c : cases) {
    // The entry is printed as its number, which together with the flag identifies the failing row.
    EXPECT_EQ(decide_menu_entry(c.entry, c.devtools_on), c.expected)
        << static_cast<int>(c.entry) << " devtools " << c.devtools_on;
  }
}

TEST(ContextMenu, KeptEntriesAndSeparators) {
  struct Case {
    const char* what;
    std::vector<MenuEntry> entries;
    bool devtools_on;
    std::vector<size_t> expected;
  };
  const Case cases[] = {
      {"a linked image as the engine builds it",
       {E::OpenLink, E::OpenLinkInNewWindow, E::DownloadLinkedFile, E::CopyLinkAddress,
        E::Separator, E::OpenImageInNewWindow, E::DownloadImage, E::CopyImage, E::CopyImageAddress},
       false,
       {0, 2, 3, 4, 6, 7, 8}},
      {"a group that loses every entry takes its separator along",
       {E::Copy, E::Separator, E::OpenFrameInNewWindow, E::Separator, E::Reload},
       false,
       {0, 3, 4}},
      {"nothing left before a separator: no leading one",
       {E::OpenImageInNewWindow, E::Separator, E::CopyImage},
       false,
       {2}},
      {"nothing left after a separator: no trailing one",
       {E::Reload, E::Separator, E::InspectElement},
       false,
       {0}},
      {"with the developer tools on the inspector stays",
       {E::Reload, E::Separator, E::InspectElement},
       true,
       {0, 1, 2}},
      {"two separators in a row become one", {E::Copy, E::Separator, E::Separator, E::Paste}, false,
       {0, 2, 3}},
      // What the engine offers on a misspelt word in a textarea: its
      // guesses, "Ignore Spelling" and "Learn Spelling" (which adds the
      // word to the user's dictionary), then the editing entries. All of
      // it stays; the Unicode submenu's own entries are judged apart.
      {"a misspelt word in a field as the engine builds it",
       {E::SpellingGuess, E::SpellingGuess, E::SpellingGuess, E::Separator, E::IgnoreSpelling,
        E::LearnSpelling, E::Separator, E::Cut, E::Copy, E::Paste, E::Delete, E::Separator,
        E::SelectAll, E::InsertEmoji, E::Separator, E::Unicode},
       false,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"a misspelt word without guesses",
       {E::NoGuessesFound, E::Separator, E::IgnoreSpelling, E::LearnSpelling, E::IgnoreGrammar,
        E::Separator, E::Paste},
       false,
       {0, 1, 2, 3, 4, 5, 6}},
      {"an empty menu", {}, false, {}},
      {"only entries that go", {E::OpenVideoInNewWindow, E::Unknown}, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept_menu_entries(c.entries, c.devtools_on), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kivo
