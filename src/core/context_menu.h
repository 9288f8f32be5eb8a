// What the web view's own context menu may offer. The page's custom menu
// covers images, videos and links of the top page; the engine's menu opens
// everywhere else (plain text, fields, frames, audio, pages without the
// bridge). Its stock entries that would open a window of their own on a
// raw URL bypass the link routing and the new-window policy as a click
// knows them, so they go; entries that act in place, copy, or save through
// the web view's one download handler stay. Pure rules: the backend maps
// the engine's action ids onto these names and applies the answer.
#pragma once

#include <span>
#include <vector>

namespace kivo {

enum class MenuEntry {
  // Navigation in place.
  OpenLink,
  GoBack,
  GoForward,
  Stop,
  Reload,
  // New windows on a raw URL.
  OpenLinkInNewWindow,
  OpenImageInNewWindow,
  OpenFrameInNewWindow,
  OpenVideoInNewWindow,
  OpenAudioInNewWindow,
  // Saving through the web view's download handler.
  DownloadLinkedFile,
  DownloadImage,
  DownloadVideo,
  DownloadAudio,
  // The clipboard.
  CopyLinkAddress,
  CopyImage,
  CopyImageAddress,
  CopyVideoAddress,
  CopyAudioAddress,
  Copy,
  Cut,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  // Editing aids.
  InputMethods,
  Unicode,
  InsertEmoji,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  FontMenu,
  Bold,
  Italic,
  Underline,
  Outline,
  // Media controls.
  MediaPlay,
  MediaPause,
  MediaMute,
  ToggleMediaControls,
  ToggleMediaLoop,
  EnterVideoFullscreen,
  // Developer extras.
  InspectElement,
  // Separators and submenu headers without an action of their own.
  Separator,
  NoAction,
  // An entry added by something other than the engine's stock set.
  Custom,
  // A stock entry this list does not know (a newer engine's).
  Unknown,
};

enum class MenuDecision { Keep, Remove };

// The decision for one entry. "Inspect Element" stays only while the
// developer tools are on; entries nobody has judged are removed.
MenuDecision decide_menu_entry(MenuEntry entry, bool devtools_on);

// The indexes of `entries` to keep, in order: the decisions above, then no
// separator at the start or the end and never two in a row.
std::vector<size_t> kept_menu_entries(std::span<const MenuEntry> entries, bool devtools_on);

}  // namespace kivo
